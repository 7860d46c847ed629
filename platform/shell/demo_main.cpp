// Opens the window with the placeholder page and a dispatcher that knows one command,
// `set_network`. The application proper wires its own dispatcher, state and setup hook.

#include "platform/embed/placeholder_assets.hpp"
#include "platform/log/log.hpp"
#include "platform/shell/app_settings.hpp"
#include "platform/shell/gtk_shell.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <iostream>

namespace {

// An empty variable counts as unset. With XDG_DATA_HOME=/data and the identifier "app" the result
// is /data/app; with only HOME=/home/u it is /home/u/.local/share/app.
std::filesystem::path data_directory(const std::string& identifier) {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / identifier;
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".local" / "share" / identifier;
    return std::filesystem::path(".") / identifier;
}

}  // namespace

int main(int argc, char** argv) {
    platform::log::install_stdout(platform::log::colour_from_environment());
    if (!gtk_init_check(&argc, &argv)) {
        std::cerr << "tarnwell_shell_demo: no display\n";
        return 1;
    }
    auto settings = platform::shell::application_settings();
    if (!settings) {
        std::cerr << "tarnwell_shell_demo: " << settings.message() << "\n";
        return 1;
    }
    // Read the identifier before the settings are moved into the config below.
    const auto directory = data_directory(settings->package.identifier);

    platform::shell::ShellConfig config;
    config.settings = std::move(*settings);
    config.dispatcher = [](platform::shell::Invocation& call) {
        // False leaves the call unanswered here. Each path that returns true has already resolved
        // or rejected it.
        if (call.command != "set_network") return false;
        const auto network = call.args.find("network");
        // The type is checked here so that get<std::string>() below cannot throw on a number or an
        // object.
        if (network == call.args.end() || !network->is_string()) {
            call.responder.reject("invalid args `network` for command `set_network`: command set_network missing "
                                  "required key network");
            return true;
        }
        platform::log::info("tarnwell_shell_demo", "set_network", {{"network", network->get<std::string>()}});
        call.responder.resolve(nullptr);
        return true;
    };
    platform::shell::GtkShellOptions options;
    options.data_directory = directory;
    platform::shell::GtkShell shell(std::move(config), platform::embed::placeholder_assets(), std::move(options));
    const int code = shell.run();
    // _Exit runs no destructors and no atexit handlers, so log lines still waiting must be written
    // out first. The shell's destructor does not run on this path either.
    platform::log::flush();
    std::_Exit(code);
}
