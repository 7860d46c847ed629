/*
 * Starts, stops and switches the single engine through one lockable slot that holds its handle. A
 * command that changes the engine locks the slot, checks whether it is filled and then acts, so
 * two of them cannot interleave. Status reads the slot's view and takes no lock. An engine is
 * stopped by emptying the slot and sending a command over its channel.
 */
#include "app/commands/engine/engine_commands.hpp"

#include "app/engine_task/engine_watcher.hpp"
#include "platform/runtime/join_handle.hpp"
#include "platform/text/float_text.hpp"

#include <chrono>

namespace tarnwell::commands {

boost::asio::awaitable<Outcome> start_bot(const CommandContext& context, std::string coin, double max_leverage) {
    // Written as a negated range so that NaN fails too, since its comparisons are false. Both ends
    // are allowed: 1.0 and 200.0 pass, 0.99 does not.
    if (!(max_leverage >= 1.0 && max_leverage <= 200.0)) {
        co_return platform::make_error("invalid leverage: " + platform::text::display_float(max_leverage) +
                                       " (must be 1-200)");
    }
    // A second start waits here until the first is done, then finds the slot filled and is
    // refused. If the first failed, the slot is still empty and the second goes ahead.
    auto slot = co_await context.state->engine.lock();
    if (slot->has_value()) co_return platform::make_error("engine is already running");

    auto started = co_await context.start_engine(std::move(coin), max_leverage);
    if (!started) co_return platform::make_error("failed to start engine: " + started.message());

    // Copied before the handle is moved into the slot. The watcher receives this start time as the
    // mark of the engine it belongs to.
    const auto identity = started->handle.started;
    *slot = std::move(started->handle);
    platform::runtime::spawn(context.executor,
                             engine_task::engine_watcher(context.state, std::move(started->task), identity));
    co_return Json(nullptr);
}

boost::asio::awaitable<Outcome> stop_bot(AppState& state) {
    auto slot = co_await state.engine.lock();
    if (!slot->has_value()) co_return platform::make_error("engine is not running");
    // Taken out before the reset, which destroys what the slot holds; the send below still needs
    // the command channel.
    EngineHandle handle = std::move(**slot);
    slot->reset();
    // An engine that has already ended cannot take the stop; the slot is emptied all the same.
    (void)co_await handle.commands.send(EngineCommand::Stop);
    co_return Json(nullptr);
}

boost::asio::awaitable<void> stop_engine_and_wait(
    AppState& state, std::function<void(std::shared_ptr<const OrdersInFlight>)> stopping) {
    // Declared outside the block so that the join handle survives the release of the slot.
    std::optional<platform::runtime::JoinHandle> task;
    {
        // The slot is locked only within this block. The join after it can last as long as the
        // engine takes to end, and commands that need the slot are not held up by it.
        auto slot = co_await state.engine.lock();
        if (!slot->has_value()) co_return;
        EngineHandle handle = std::move(**slot);
        slot->reset();
        (void)co_await handle.commands.send(EngineCommand::Stop);
        task = std::move(handle.task);
        // Called after the stop is sent and before the join, so the caller has the orders in hand
        // during the whole wait.
        stopping(std::move(handle.orders_in_flight));
    }
    if (task) (void)co_await task->join();
}

boost::asio::awaitable<Outcome> set_signal_only(AppState& state, bool enabled) {
    auto slot = co_await state.engine.lock();
    if (!slot->has_value()) co_return platform::make_error("engine is not running");
    EngineHandle& handle = **slot;
    const auto sent = co_await handle.commands.send(set_signal_only_command(enabled));
    if (sent != platform::runtime::SendStatus::delivered) co_return platform::make_error("engine channel closed");
    // Set after delivery is confirmed, so get_status does not report a mode the engine was not
    // sent. A closed channel leaves the old value.
    handle.signal_only = enabled;
    co_return Json(nullptr);
}

boost::asio::awaitable<Outcome> get_status(AppState& state) {
    bool running = false;
    bool signal_only = false;
    std::string coin;
    std::uint64_t uptime_secs = 0;
    // Without a view the defaults stand: not running, an empty coin and 0 seconds. Uptime comes
    // from the steady clock, which clock adjustments do not move, and is cut to whole seconds:
    // 90.9 s gives 90.
    if (const auto view = state.engine.view()) {
        running = true;
        signal_only = view->signal_only;
        coin = view->coin;
        const auto elapsed = std::chrono::steady_clock::now() - view->started;
        uptime_secs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    }
    nlohmann::ordered_json status{{"running", running}, {"signal_only", signal_only}, {"coin", coin},
                                  {"uptime_secs", uptime_secs}};
    co_return status;
}

}  // namespace tarnwell::commands
