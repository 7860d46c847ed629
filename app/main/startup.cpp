#include "app/main/startup.hpp"

#include "app/main/data_location.hpp"
#include "platform/log/log.hpp"
#include "platform/shell/app_settings.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include <pthread.h>

namespace tarnwell::app_main {

void fatal(std::string_view message) {
    platform::log::flush();
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    // Worker threads may already run: end without running destructors under them.
    std::_Exit(1);
}

std::shared_ptr<db::Database> open_store(const std::filesystem::path& database) {
    std::error_code error;
    std::filesystem::create_directories(database.parent_path(), error);
    if (error) fatal("failed to create app data directory: " + error.message());

    platform::log::info("tarnwell_app", "opening database", {{"path", debug_path(database)}});
    auto store = db::Database::open(database.string());
    if (!store) fatal("failed to open database: " + store.message());
    return std::move(store).value();
}

namespace {

struct ContextJob {
    std::optional<platform::Result<platform::shell::Settings>> result;
    std::string failure;
};

void* build_context(void* argument) {
    auto* job = static_cast<ContextJob*>(argument);
    try {
        job->result.emplace(platform::shell::application_settings());
    } catch (const std::exception& e) {
        job->failure = e.what();
    }
    return nullptr;
}

}  // namespace

platform::shell::Settings build_context_on_large_stack() {
    constexpr std::size_t stack_size = 8 * 1024 * 1024;
    ContextJob job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, build_context, &job);
    pthread_attr_destroy(&attributes);
    if (created != 0) fatal("unable to create thread with 8MiB stack");
    pthread_setname_np(thread, "tarnwell-context");
    pthread_join(thread, nullptr);

    if (!job.result) fatal("the compiled-in context failed during its creation: " + job.failure);
    if (!*job.result) fatal("the compiled-in context failed during its creation: " + job.result->message());
    return std::move(*job.result).value();
}

}  // namespace tarnwell::app_main
