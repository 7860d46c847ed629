// Hours of a generated market session through the engine, with a simulated exchange that
// fills, partly fills, cancels, rejects or stays silent on the engine's orders and reports the
// account's position. Checks the invariants that must hold whatever the market did.

#include "tests/engine/engine_fixture.hpp"

#include "platform/log/capture.hpp"
#include "platform/text/float_text.hpp"

#include <cmath>
#include <deque>
#include <map>
#include <random>
#include <set>

namespace engine_test {
namespace {

using platform::log::Capture;

std::uint64_t order_id_of(const ClientOrderId& cloid) {
    std::uint64_t id = 0;
    for (int i = 7; i >= 0; --i) id = (id << 8) | cloid.bytes()[static_cast<std::size_t>(i)];
    return id;
}

// The exchange side of the session: answers orders from a seeded random choice and queues the
// account-stream events that follow.
class SimulatedExchange final : public ExchangeGateway {
public:
    explicit SimulatedExchange(std::uint64_t seed) : rng_(seed) {}

    double price = 100.0;
    std::uint64_t now = 0;
    double position = 0.0;  // signed
    double entry_px = 0.0;
    std::deque<OrderEvent> stream;  // own order events waiting to be delivered
    std::set<std::uint64_t> entry_ids;
    std::size_t exits = 0;

    boost::asio::awaitable<platform::Result<std::vector<OrderStatus>>> place_order(const Order& order) override {
        const std::uint64_t id = order_id_of(*order.cloid);
        const double size = std::stod(order.size);
        const int roll = static_cast<int>(rng_() % 100);
        if (order.reduce_only) {
            ++exits;
            if (roll < 8) co_return std::vector<OrderStatus>{status_error("Order could not immediately match")};
            if (std::abs(position) < 1e-9) {
                co_return std::vector<OrderStatus>{status_error("Reduce only order would increase position.")};
            }
            const double filled = std::min(size, std::abs(position));
            if (roll < 20) {  // two pieces
                const double first = in_steps(filled / 2);
                stream.push_back(OrderEvent::ExitFilled{id, price, first, now});
                stream.push_back(OrderEvent::ExitFilled{id, price, filled - first, now});
            } else {
                stream.push_back(OrderEvent::ExitFilled{id, price, filled, now});
            }
            position += order.is_buy ? filled : -filled;
            co_return std::vector<OrderStatus>{filled_status(filled, id)};
        }
        entry_ids.insert(id);
        const Direction direction = order.is_buy ? Direction::Long : Direction::Short;
        const double sign = order.is_buy ? 1.0 : -1.0;
        if (roll < 5) co_return platform::Error{"connection reset by peer"};
        if (roll < 12) co_return std::vector<OrderStatus>{status_error("Insufficient margin to place order.")};
        if (roll < 18) {  // taken without a word on its fill, then nothing on the stream: only the position tells
            silent_.insert(id);
            open(sign * size);
            co_return std::vector<OrderStatus>{status_taken()};
        }
        if (roll < 30) {  // part filled, the rest cancelled by the exchange
            const double part = in_steps(size * 0.4);
            stream.push_back(OrderEvent::EntryFilled{id, price, part, now, direction});
            stream.push_back(OrderEvent::OrderCancelled{id, CancelReason::ExchangeReject});
            open(sign * part);
            co_return std::vector<OrderStatus>{filled_status(part, id)};
        }
        if (roll < 36) {  // nothing filled, cancelled
            stream.push_back(OrderEvent::OrderCancelled{id, CancelReason::ExchangeReject});
            co_return std::vector<OrderStatus>{status_resting()};
        }
        stream.push_back(OrderEvent::EntryFilled{id, price, size, now, direction});
        open(sign * size);
        co_return std::vector<OrderStatus>{filled_status(size, id)};
    }

    // A filled order cannot be cancelled any more: the stream then stays silent.
    boost::asio::awaitable<platform::Result<void>> cancel_by_cloid(std::uint32_t, const ClientOrderId& cloid) override {
        const std::uint64_t id = order_id_of(cloid);
        if (!silent_.count(id)) stream.push_back(OrderEvent::OrderCancelled{id, CancelReason::ExchangeReject});
        co_return platform::Result<void>{};
    }

    boost::asio::awaitable<platform::Result<std::vector<ExchangePosition>>> positions(
        const Address&, std::optional<std::string>) override {
        if (std::abs(position) < 1e-12) co_return std::vector<ExchangePosition>{};
        co_return std::vector<ExchangePosition>{
            {"BTC", platform::text::display_float(position), platform::text::display_float(entry_px)}};
    }

private:
    // The reply to an order that filled `size` at the current price; the stream's fills name
    // the same order.
    OrderStatus filled_status(double size, std::uint64_t id) const {
        OrderStatus status;
        status.kind = OrderStatus::Kind::Filled;
        status.total_sz = platform::text::display_float(size);
        status.avg_px = platform::text::display_float(price);
        status.oid = id;
        return status;
    }

    // Fills come in whole size steps (4 decimals).
    static double in_steps(double size) { return std::floor(size * 1e4) / 1e4; }

    void open(double signed_size) {
        if (std::abs(position) < 1e-12) entry_px = price;
        position += signed_size;
    }

    std::mt19937_64 rng_;
    std::set<std::uint64_t> silent_;
};

class ReplayTest : public EngineFixture {};

TEST_F(ReplayTest, ThreeHoursOfMarketKeepTheInvariants) {
    Capture capture;
    auto exchange = std::make_shared<SimulatedExchange>(7);
    OrderManagerSettings settings;
    settings.coin = "BTC";
    settings.gateway = exchange;
    settings.asset_index = 0;
    settings.size_decimals = 4;
    settings.max_price_decimals = 1;
    settings.entry_timeout_us = 30'000'000;
    settings.clock = steady;  // real time: 100 ms a step
    EngineConfig config;
    config.leverage = 10.0;
    config.stop_bps = 100.0;
    config.tp_bps = 320.0;
    config.trend_stop_bps = 220.0;
    platform::runtime::UnboundedChannel<TelemetryRecord> channel;
    telemetry = std::make_unique<platform::runtime::Receiver<TelemetryRecord>>(std::move(channel.receiver));
    engine = std::make_unique<Engine>(config, false, OrderManager(std::move(settings)), std::move(channel.sender), "BTC");
    constexpr double kStartEquity = 1000.0;
    engine->set_equity(kStartEquity);

    std::mt19937_64 rng(11);
    std::normal_distribution<double> step(0.0, 0.0004);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    constexpr std::uint64_t kTicks = 3 * 3600 * 10;
    std::uint64_t t = kT0;
    std::size_t injected = 0;
    for (std::uint64_t i = 1; i <= kTicks; ++i) {
        // Quiet stretches exercise the feed watchdog.
        const bool quiet = (i / 6000) % 7 == 3 && (i % 6000) < 400;
        for (int k = 0; !quiet && k < static_cast<int>(rng() % 4); ++k) {
            exchange->price *= std::exp(step(rng));
            EngineEvent::Trade trade;
            trade.ts_us = t + 10'000 * static_cast<std::uint64_t>(k + 1);
            trade.px = exchange->price;
            trade.sz = 0.05 + unit(rng) * 2.0;
            trade.side = rng() % 2 ? TradeSide::Buy : TradeSide::Sell;
            trade.tid = ++tid;
            Address taker{};
            taker[0] = static_cast<std::uint8_t>(rng() % 50);
            trade.taker = taker;
            exchange->now = trade.ts_us;
            handle(trade);
        }
        t += 100'000;
        steady->advance(std::chrono::milliseconds(100));
        exchange->now = t;
        if (i % 5 == 0) {
            const double half = exchange->price * 0.0001;
            handle(EngineEvent::Bbo{t, exchange->price - half, exchange->price + half});
            EngineEvent::Book book;
            book.ts_us = t;
            book.bids = {{exchange->price - half, 1.0 + unit(rng) * 5, 3}, {exchange->price - 3 * half, 4.0, 5}};
            book.asks = {{exchange->price + half, 1.0 + unit(rng) * 5, 3}, {exchange->price + 3 * half, 4.0, 5}};
            handle(book);
        }
        if (i % 600 == 0) handle(EngineEvent::CandleClosed{t, exchange->price, 0});
        if (i % 3000 == 0) handle(EngineEvent::CandleClosed{t, exchange->price, 1});
        if (i % 600 == 300) handle(EngineEvent::AssetCtx{t, 1'000'000.0 + unit(rng) * 1000.0, 0.0001});
        while (!exchange->stream.empty()) {
            OrderEvent event = exchange->stream.front();
            exchange->stream.pop_front();
            own(event);
        }
        // Every ten minutes a setup is offered to the strategy, as the evaluator would.
        if (i % 6000 == 0 && engine->warmed_up() && engine->strategy().state().is<PositionState::NoPosition>() &&
            !engine->order_manager().pending_entry()) {
            const Direction direction = injected++ % 2 ? Direction::Short : Direction::Long;
            const SetupSignal signal = setup_signal(direction);
            const SweepOutput sweep;
            engine->strategy().evaluate_entry(
                EntryContext{signal, engine->spread(), sweep, engine->last_price(), steady_us() - 5 * kSecond,
                             engine->equity(), 0.0});
            engine->strategy().evaluate_entry(
                EntryContext{signal, engine->spread(), sweep, engine->last_price(), steady_us(), engine->equity(), 0.0});
        }
        tick(t);
    }
    // A quiet minute lets every order still in flight come to its end.
    for (int i = 0; i < 600; ++i) {
        t += 100'000;
        steady->advance(std::chrono::milliseconds(100));
        while (!exchange->stream.empty()) {
            OrderEvent event = exchange->stream.front();
            exchange->stream.pop_front();
            own(event);
        }
        tick(t);
    }

    EXPECT_TRUE(capture.with_message("event handler failed").empty());
    EXPECT_GT(injected, 5u);
    EXPECT_GT(exchange->entry_ids.size(), 5u);
    EXPECT_GT(exchange->exits, 3u);

    // Every entry ended filled, cancelled or timed out; nothing is left pending.
    EXPECT_FALSE(engine->order_manager().pending_entry());
    std::set<std::uint64_t> ended;
    double equity = kStartEquity;
    std::map<std::string, int> outcomes;
    for (const TelemetryRecord& record : records()) {
        if (const auto* order = std::get_if<OrderTelemetry>(&record)) {
            if (order->event == "entry_filled") {
                ended.insert(order->order_id);
                equity -= order->fill_price * order->fill_size * 0.000432;
            }
            if (order->event == "cancelled") ended.insert(order->order_id);
            if (order->event == "cancelled" || order->event == "entry_filled") outcomes[order->event + order->reason]++;
        } else {
            const auto& trade = std::get<ClosedTrade>(record);
            // The trade's result carries the entry fee again; the equity took it at the entry.
            const double entry_fee_share = trade.fees > 0.0 ? 0.000432 * trade.size_btc * trade.entry_price : 0.0;
            equity += trade.pnl + entry_fee_share;
        }
    }
    for (std::uint64_t id : exchange->entry_ids) EXPECT_TRUE(ended.count(id)) << "entry " << id << " never ended";
    EXPECT_NEAR(engine->equity(), equity, 1e-6);
    EXPECT_GT(outcomes["entry_filled"], 0);
    EXPECT_GT(outcomes["cancelledEntryTimeout"] + outcomes["cancelledExchangeReject"], 0);
    EXPECT_FALSE(capture.with_message("exchange confirms position — silent fill detected, adopting").empty());
}

}  // namespace
}  // namespace engine_test
