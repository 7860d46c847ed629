/*
 * Holds the steps that prepare the process and close its store, with one shared way to give up
 * when a step fails. The folder is made before the database is opened in it. Two steps run on
 * threads of their own: the settings build is joined, while the store's close is detached and
 * waited for only up to a limit.
 */
#include "app/main/startup.hpp"

#include "app/main/data_location.hpp"
#include "platform/log/log.hpp"
#include "platform/shell/app_settings.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <sys/stat.h>

namespace tarnwell::app_main {

void fatal(std::string_view message) {
    platform::log::flush();
    // A string_view need not end in a null byte, so the length is passed along.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    // Worker threads may already run: end without running destructors under them.
    std::_Exit(1);
}

namespace {

// The data folder holds the sealed agent key and the whole trading history: created for the
// user alone. One that exists with wider modes is the user's choice and stays, with a WARN.
void create_data_folder(const std::filesystem::path& folder) {
    std::error_code error;
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), error);
    if (error) fatal("failed to create app data directory: " + error.message());
    // Creating first and asking afterwards leaves no gap between a check and the creation; EEXIST
    // then leads to the look at what is there.
    if (::mkdir(folder.c_str(), 0700) == 0) return;
    if (errno != EEXIST) fatal("failed to create app data directory: " + std::generic_category().message(errno));
    struct stat existing {};
    // stat() follows symbolic links, so a link to a folder is accepted, while a plain file or a
    // dangling link is fatal.
    if (::stat(folder.c_str(), &existing) != 0 || !S_ISDIR(existing.st_mode)) {
        fatal("failed to create app data directory: " + std::generic_category().message(ENOTDIR));
    }
    // The mask picks the group and other bits: 0755 leaves 055 and warns with "0755", 0700 leaves
    // 0 and stays silent.
    if ((existing.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(existing.st_mode & 07777));
        platform::log::warn("tarnwell_app", "data folder is open to other users",
                            {{"path", debug_path(folder)}, {"mode", mode}});
    }
}

}  // namespace

mode_t make_own_files_private() { return ::umask(077); }

std::shared_ptr<db::Database> open_store(const std::filesystem::path& database) {
    create_data_folder(database.parent_path());
    platform::log::info("tarnwell_app", "opening database", {{"path", debug_path(database)}});
    auto store = db::Database::open(database.string());
    if (!store) fatal("failed to open database: " + store.message());
    return std::move(store).value();
}

void close_store_within(db::Database& store, std::chrono::milliseconds limit) {
    // On a thread of its own, which the process may end under: a close that hangs on the disk
    // must not hold the end up.
    auto outcome = std::make_shared<std::promise<platform::Result<void>>>();
    auto closed = outcome->get_future();
    // The thread may outlive this call, so it shares ownership of the promise; the store is held
    // by reference only and must live until the process ends.
    std::thread([&store, outcome] { outcome->set_value(store.close()); }).detach();
    if (closed.wait_for(limit) != std::future_status::ready) {
        platform::log::warn("tarnwell_app", "store not closed in time: the next start replays its log",
                            {{"limit_ms", static_cast<std::int64_t>(limit.count())}});
        return;
    }
    if (auto done = closed.get(); !done) {
        platform::log::warn("tarnwell_app", "store not closed cleanly", {{"error", done.message()}});
    }
}

namespace {

// Carries the outcome back from the builder thread. An empty result means the build threw, with
// the reason in the failure text; a filled one may still hold an error.
struct ContextJob {
    std::optional<platform::Result<platform::shell::Settings>> result;
    std::string failure;
};

void* build_context(void* argument) {
    auto* job = static_cast<ContextJob*>(argument);
    // An exception that left the thread's start function would terminate the process without the
    // fatal message, so its text is carried back instead.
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
    // The job lives on this stack and has no lock: the join keeps it alive while the thread
    // writes, and makes the result visible here.
    pthread_join(thread, nullptr);

    if (!job.result) fatal("the compiled-in context failed during its creation: " + job.failure);
    if (!*job.result) fatal("the compiled-in context failed during its creation: " + job.result->message());
    return std::move(*job.result).value();
}

}  // namespace tarnwell::app_main
