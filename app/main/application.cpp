#include "app/main/application.hpp"

#include "app/engine_task/start_engine.hpp"
#include "app/main/backend.hpp"
#include "app/main/data_location.hpp"
#include "app/main/end_signals.hpp"
#include "app/main/headless.hpp"
#include "app/main/startup.hpp"
#include "app/network/network.hpp"
#include "app/settings/endpoints.hpp"
#include "platform/env/environment.hpp"
#include "platform/log/log.hpp"
#include "platform/shell/headless_shell.hpp"

#ifdef TARNWELL_WITH_WINDOW
#include "platform/shell/gtk_shell.hpp"

#include <gtk/gtk.h>
#endif

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string_view>

namespace tarnwell::app_main {
namespace {

// How long the end of the process waits for a running engine (or one being started) to stop.
constexpr std::chrono::seconds engine_stop_limit{3};
// How long it waits for the store to fold its log into the file and close.
constexpr std::chrono::seconds store_close_limit{2};

// The process's last writes, before it ends or its image is replaced: the engine stops, and
// the closed trades that wait for the store get their last try, and the store is closed. Those
// it cannot store are each named in an ERROR.
void last_writes(Backend& backend, db::Database& store) {
    backend.stop_engine(engine_stop_limit);
    store.give_up_waiting_trades();
    close_store_within(store, store_close_limit);
}

// The process ends here, on a closed window, the end of headless input or a signal, without
// destructors racing the worker threads.
[[noreturn]] void end_process(int code, Backend& backend, db::Database& store) {
    last_writes(backend, store);
    platform::log::flush();
    std::cout.flush();
    std::_Exit(code);
}

}  // namespace

void run_application(int argc, char** argv, [[maybe_unused]] WindowParts window) {
    // Both first: a signal before the handlers ends the process unhandled, and the environment
    // may be written only while no other thread runs.
    catch_end_signals();
    platform::env::take_out_of_process_environment("PRIVATE_KEY");
    const bool headless = argc > 1 && std::string_view(argv[1]) == "--headless";

    platform::log::install_stdout(platform::log::colour_from_environment());
    if (auto loaded = settings::load_endpoints(); !loaded) {
        fatal("failed to load endpoint settings: " + loaded.message());
    }
    init_network(platform::env::get("TARNWELL_NETWORK"));

    const auto database = database_path();
    [[maybe_unused]] const mode_t user_umask = make_own_files_private();
    auto store = open_store(database);

    const Peers peers = peers_from_settings();
    // Never destroyed: the process ends with _Exit while its workers still run.
    auto* backend = new Backend(store, peers, [&](boost::asio::any_io_executor executor) {
        return engine_task::engine_starter(std::move(executor), peers, store);
    });
    watch_end_signals([backend, store](int) { end_process(0, *backend, *store); });

    platform::shell::ShellConfig config;
    config.dispatcher = backend->shell_dispatcher();
    config.setup = backend->setup_hook();
    config.settings = build_context_on_large_stack();
    // The update endpoint and key are outside addresses like the others: one place, one override.
    const auto outside = settings::endpoints();
    config.settings.updater.endpoints = {outside.updater_manifest};
    config.settings.updater.pubkey = outside.updater_public_key;

    if (headless) {
        auto* shell = new platform::shell::HeadlessShell(std::move(config));
        shell->manage(backend->state());
        shell->start();
        serve_lines(*shell, std::cin, platform::log::write_stdout_line);
        end_process(0, *backend, *store);
    }

#ifdef TARNWELL_WITH_WINDOW
    if (!gtk_init_check(&argc, &argv)) fatal("running the application failed: no display");
    platform::shell::GtkShellOptions options;
    options.data_directory = database.parent_path();  // its "webview" and "webview-cache" go here
    options.user_umask = user_umask;
    options.before_restart = [backend, store] { last_writes(*backend, *store); };
    options.after_failed_restart = [store] { store->open_after_close(); };
    if (window.adjust_options) window.adjust_options(options);
    auto* shell = new platform::shell::GtkShell(std::move(config), window.assets, std::move(options));
    shell->manage(backend->state());
    if (window.attach) window.attach(*shell);
    end_process(shell->run(), *backend, *store);
#else
    fatal("running the application failed: this build has no window; use --headless");
#endif
}

}  // namespace tarnwell::app_main
