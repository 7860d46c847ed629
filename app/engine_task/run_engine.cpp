/*
 * Runs one engine from its first event to its destruction. The main loop waits on the event and
 * command channels together and handles one item per pass; after each event it publishes the
 * engine's open orders to the shared list. A stop or a closed command channel leads to a bounded
 * settling phase that reads events only, while a closed event channel skips it. Metrics are then
 * flushed, both receivers are dropped and the engine is destroyed last.
 */
#include "app/engine_task/run_engine.hpp"

#include "platform/log/log.hpp"
#include "platform/runtime/select.hpp"

#include <optional>
#include <random>

namespace tarnwell::engine_task {
namespace {

constexpr std::string_view log_target = "tarnwell_app::engine_task";

std::uint64_t micros(std::chrono::steady_clock::duration duration) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
}

std::string cloid_text(std::uint64_t order_id) { return brackwater::ClientOrderId::from_order_id(order_id).text(); }

// After a stop: events only, until the engine has applied the outcome of every order in
// flight, the limit has passed or the feed has ended. The limit is looked at after each
// event: the 100 ms tick comes whatever the market does. Commands wait unread.
boost::asio::awaitable<void> settle_orders(brackwater::Engine& engine,
                                           platform::runtime::Receiver<brackwater::EngineEvent>& events,
                                           const StopSettling& settling) {
    // Asked of the engine itself rather than read from the shared list, which may still hold
    // entries the gateway added.
    std::vector<OrderInFlight> unsettled = orders_in_flight(engine);
    if (unsettled.empty()) co_return;
    platform::log::info(log_target, "stop waits for the orders in flight",
                        {{"orders", unsettled.size()}, {"limit_ms", micros(settling.limit) / 1000}});
    // Both terms are microseconds. With the clock at 5,000,000 and a limit of 2000 ms the deadline
    // is 7,000,000.
    const std::uint64_t deadline = engine.steady_now() + micros(settling.limit);
    while (!unsettled.empty() && engine.steady_now() < deadline) {
        std::optional<brackwater::EngineEvent> event = co_await events.recv();
        if (!event) break;
        co_await engine.handle_event(std::move(*event));
        unsettled = orders_in_flight(engine);
        settling.orders->replace(unsettled);
    }
    // Judged by the list, not by why the loop ended: an event handled just past the deadline may
    // still have settled the last order, and then nothing is reported.
    if (unsettled.empty()) co_return;
    name_unsettled(unsettled, log_target,
                   "order unsettled at engine stop: its outcome is left to the exchange, the next engine start "
                   "takes the position the exchange reports");
    // Named once: the end of the process need not name them again.
    settling.orders->replace({});
}

}  // namespace

std::vector<OrderInFlight> orders_in_flight(const brackwater::Engine& engine) {
    std::vector<OrderInFlight> orders;
    const brackwater::OrderManager& manager = engine.order_manager();
    if (const auto& entry = manager.pending_entry()) orders.push_back({cloid_text(entry->order_id), "entry", "fill"});
    // An exit that is pending but not yet sent is left out, since the exchange has no outcome to
    // give for it.
    if (const auto& exit = manager.pending_exit(); exit && exit->sent) {
        orders.push_back({cloid_text(exit->order_id), "exit", "fill"});
    }
    return orders;
}

boost::asio::awaitable<void> run_engine(std::unique_ptr<brackwater::Engine> engine,
                                        platform::runtime::Receiver<brackwater::EngineEvent> events,
                                        platform::runtime::Receiver<EngineCommand> commands,
                                        StopSettling settling) {
    std::minstd_rand random(std::random_device{}());
    bool settle = false;
    for (bool running = true; running;) {
        // Index 0 is an event and index 1 a command. The random first look keeps a busy event
        // channel from holding back a stop.
        auto next = co_await platform::runtime::select2(events, commands, random);
        if (next.index() == 0) {
            std::optional<brackwater::EngineEvent>& event = std::get<0>(next);
            if (!event) {
                platform::log::info(log_target, "event channel closed, shutting down engine");
                // Leaves settling off: order outcomes arrive as events, and no more can come.
                break;
            }
            co_await engine->handle_event(std::move(*event));
            settling.orders->replace(orders_in_flight(*engine));
            continue;
        }
        const std::optional<EngineCommand>& command = std::get<1>(next);
        if (!command) {
            platform::log::info(log_target, "command channel closed, shutting down engine");
            settle = true;
            break;
        }
        switch (*command) {
            case EngineCommand::SignalOnlyOff: engine->set_signal_only(false); break;
            case EngineCommand::SignalOnlyOn: engine->set_signal_only(true); break;
            case EngineCommand::Stop:
                platform::log::info(log_target, "stop command received");
                // The break below leaves only the switch, so this flag is what ends the loop.
                running = false;
                settle = true;
                break;
        }
    }
    if (settle) co_await settle_orders(*engine, events, settling);
    engine->metrics().flush();
    platform::log::info(log_target, "engine shut down cleanly");
    {
        // The parameters would otherwise live as long as the coroutine. Moving each receiver into
        // a local that ends at once drops it here, before the engine is destroyed.
        auto closed_commands = std::move(commands);
    }
    {
        auto closed_events = std::move(events);
    }
    engine.reset();
}

}  // namespace tarnwell::engine_task
