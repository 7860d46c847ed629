#pragma once
// An engine wired to a scripted gateway, a telemetry channel and a notification queue, driven
// one event at a time with times taken from the events. Its steady time stands still until a
// test advances it.

#include "core/engine/engine.hpp"
#include "tests/engine/scripted_gateway.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace engine_test {

using namespace brackwater;

constexpr std::uint64_t kT0 = 1'700'000'000'000'000;  // µs
constexpr std::uint64_t kSecond = 1'000'000;

class EngineFixture : public ::testing::Test {
protected:
    EngineFixture() { rebuild(); }

    void rebuild(std::string coin = "BTC") {
        steady = std::make_shared<platform::runtime::ManualTime>();
        first_tick.reset();
        gateway = std::make_shared<ScriptedGateway>();
        gateway->time = steady;
        OrderManagerSettings settings;
        settings.coin = coin;
        settings.gateway = gateway;
        settings.asset_index = 3;
        settings.size_decimals = 5;
        settings.max_price_decimals = 1;
        settings.entry_timeout_us = 30'000'000;
        settings.clock = steady;
        platform::runtime::UnboundedChannel<TelemetryRecord> channel;
        telemetry = std::make_unique<platform::runtime::Receiver<TelemetryRecord>>(std::move(channel.receiver));
        engine = std::make_unique<Engine>(EngineConfig{}, false, OrderManager(std::move(settings)),
                                          std::move(channel.sender), coin);
        engine->set_equity(1000.0);
        platform::runtime::BoundedChannel<notify::Notification> queue(notify::Notifier::kQueueSize);
        notifications = std::make_unique<platform::runtime::Receiver<notify::Notification>>(std::move(queue.receiver));
        engine->use_notifier(notify::Notifier(std::move(queue.sender)));
        snapshots = std::make_unique<SnapshotReader>(engine->subscribe_snapshots());
    }

    template <typename T>
    T run(boost::asio::awaitable<T> task) {
        std::optional<T> out;
        boost::asio::co_spawn(
            io, [&]() -> boost::asio::awaitable<void> { out = co_await std::move(task); },
            [](std::exception_ptr e) {
                if (e) std::rethrow_exception(e);
            });
        io.restart();
        io.run();
        return std::move(*out);
    }
    void run(boost::asio::awaitable<void> task) {
        boost::asio::co_spawn(io, std::move(task), [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
        io.restart();
        io.run();
    }

    // What the engine reads as its steady time.
    std::uint64_t steady_us() const {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(steady->steady_now().time_since_epoch()).count());
    }

    void handle(EngineEvent event) { run(engine->handle_event(std::move(event))); }
    void trade(std::uint64_t t, double price, double size = 0.5, TradeSide side = TradeSide::Buy) {
        EngineEvent::Trade trade;
        trade.ts_us = t;
        trade.px = price;
        trade.sz = size;
        trade.side = side;
        trade.tid = ++tid;
        handle(trade);
    }
    // A tick at wall time `t`; the steady clock keeps up with the ticks' times when a test
    // moves only those (the timer's ticks come as often on both clocks).
    void tick(std::uint64_t t) {
        if (!first_tick) first_tick = std::pair{t, steady_us()};
        const std::uint64_t due = first_tick->second + (t > first_tick->first ? t - first_tick->first : 0);
        if (due > steady_us()) steady->advance(std::chrono::microseconds(due - steady_us()));
        handle(EngineEvent::Tick{t});
    }
    void own(OrderEvent event) { handle(EngineEvent::Order{std::move(event)}); }

    // Trades alternating sides around `price`, 10 ms apart from kT0, until the engine is warm.
    // Returns the time of the last trade.
    std::uint64_t warm_up(double price = 100.0) {
        std::uint64_t t = kT0;
        for (int i = 0; i < 5000 && !engine->warmed_up(); ++i) {
            t = kT0 + static_cast<std::uint64_t>(i) * 10'000;
            trade(t, price + (i % 2 == 0 ? 0.01 : -0.01), 0.5, i % 2 == 0 ? TradeSide::Buy : TradeSide::Sell);
        }
        EXPECT_TRUE(engine->warmed_up());
        return t;
    }

    void adopt(Direction direction, double entry, double size, std::uint64_t now = kT0, double stop_bps = 1000.0) {
        engine->adopt_startup_position(direction, entry, size, now, stop_bps);
    }

    std::vector<TelemetryRecord> records() {
        std::vector<TelemetryRecord> out;
        while (auto r = telemetry->try_recv().value) out.push_back(std::move(*r));
        return out;
    }
    std::vector<OrderTelemetry> order_records() {
        std::vector<OrderTelemetry> out;
        for (auto& r : records()) {
            if (auto* o = std::get_if<OrderTelemetry>(&r)) out.push_back(std::move(*o));
        }
        return out;
    }
    std::vector<notify::Notification> sent_notifications() {
        std::vector<notify::Notification> out;
        while (auto n = notifications->try_recv().value) out.push_back(std::move(*n));
        return out;
    }

    // A setup signal the strategy enters on once it has persisted 5 s.
    static SetupSignal setup_signal(Direction direction) {
        SetupSignal signal;
        signal.setup = brackwater::Setup{"sweep", direction, Confidence::High, SetupPattern::SweepReversal, 0};
        signal.direction = direction;
        return signal;
    }
    // Puts the strategy into Entering with an Enter intent queued, at reference price 100.
    void queue_entry(Direction direction, std::uint64_t now) {
        static const SetupSignal long_signal = setup_signal(Direction::Long);
        static const SetupSignal short_signal = setup_signal(Direction::Short);
        static const SpreadState spread{0.0, 100.0, 100.0, 100.0};
        static const SweepOutput sweep;
        const SetupSignal& signal = direction == Direction::Long ? long_signal : short_signal;
        engine->strategy().evaluate_entry(EntryContext{signal, spread, sweep, 100.0, now - 5 * kSecond, 1000.0, 0.0});
        engine->strategy().evaluate_entry(EntryContext{signal, spread, sweep, 100.0, now, 1000.0, 0.0});
        ASSERT_EQ(engine->strategy().intents().size(), 1u);
    }

    boost::asio::io_context io;
    std::shared_ptr<platform::runtime::ManualTime> steady;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> first_tick;  // its wall time and the steady time then
    std::shared_ptr<ScriptedGateway> gateway;
    std::unique_ptr<platform::runtime::Receiver<TelemetryRecord>> telemetry;
    std::unique_ptr<platform::runtime::Receiver<notify::Notification>> notifications;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<SnapshotReader> snapshots;
    std::uint64_t tid = 0;
};

}  // namespace engine_test
