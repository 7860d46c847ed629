/*
 * Joins the watched task without holding the slot's lock, then takes the lock and clears the slot
 * only when the handle in it has the watched start instant; an empty slot is left alone.
 */
#include "app/engine_task/engine_watcher.hpp"

#include "platform/log/log.hpp"

namespace tarnwell::engine_task {

boost::asio::awaitable<void> engine_watcher(std::shared_ptr<AppState> state, platform::runtime::JoinHandle task,
                                            std::chrono::steady_clock::time_point engine_started) {
    const platform::runtime::TaskOutcome outcome = co_await task.join();
    if (!outcome.completed()) {
        platform::log::error("tarnwell_app::engine_task", "engine task ended abnormally", {{"error", outcome.error}});
    }
    auto slot = co_await state->engine.lock();
    if (slot->has_value() && (*slot)->started == engine_started) slot->reset();
}

}  // namespace tarnwell::engine_task
