// An order reply that says "filled" is the exchange's word: the entry is open with its stops at
// once, the exit closes the trade at its price; the fill message that follows is matched to the
// same order and corrects, never adds.

#include "tests/engine/engine_fixture.hpp"

#include "platform/log/capture.hpp"
#include "platform/text/float_text.hpp"

#include <chrono>
#include <optional>

namespace engine_test {
namespace {

using platform::log::Capture;
using platform::log::Level;
using namespace std::chrono_literals;

constexpr double kFee = 0.000432;

OrderStatus filled(const char* size, const char* price, std::uint64_t oid) {
    OrderStatus s;
    s.kind = OrderStatus::Kind::Filled;
    s.total_sz = size;
    s.avg_px = price;
    s.oid = oid;
    return s;
}

class EngineReplyFillTest : public EngineFixture {
protected:
    // A long entry at reference price 100 whose reply says `reply`; the last trade at `traded`.
    void enter_long(OrderStatus reply, std::uint64_t traded = kT0) {
        trade(traded, 100.0);
        queue_entry(Direction::Long, traded);
        gateway->order_replies.push_back(std::vector<OrderStatus>{std::move(reply)});
        run(engine->execute_intents(traded));
    }

    // A long of 0.5 at 100 whose stop (90) fires at 80 and whose exit's reply says `reply`;
    // the time of that trade.
    std::uint64_t exit_long(OrderStatus reply) {
        const std::uint64_t t = warm_up() + kSecond;
        adopt(Direction::Long, 100.0, 0.5);
        gateway->order_replies.push_back(std::vector<OrderStatus>{std::move(reply)});
        trade(t, 80.0);
        return t;
    }

    const Position* open_position() const {
        const auto* open = engine->strategy().state().get<PositionState::Open>();
        return open ? &open->position : nullptr;
    }

    std::vector<ClosedTrade> closed_trades() {
        std::vector<ClosedTrade> out;
        for (auto& record : records()) {
            if (auto* closed = std::get_if<ClosedTrade>(&record)) out.push_back(*closed);
        }
        return out;
    }
};

TEST_F(EngineReplyFillTest, AnEntryFilledByItsReplyIsOpenWithItsStopAtOnce) {
    for (const bool partial : {false, true}) {
        SCOPED_TRACE(partial ? "partial" : "whole");
        rebuild();
        trade(kT0 + 7, 100.0);
        queue_entry(Direction::Long, kT0 + 7);
        const double target = engine->order_manager().round_size(
            std::get<OrderIntent::Enter>(engine->strategy().intents()[0].value).size);
        const double size = partial ? engine->order_manager().round_size(target * 0.4) : target;
        gateway->order_replies.push_back(
            std::vector<OrderStatus>{filled(platform::text::display_float(size).c_str(), "100.5", 41)});
        run(engine->execute_intents(kT0 + 7));
        const Position* position = open_position();
        ASSERT_TRUE(position);
        EXPECT_FALSE(engine->order_manager().pending_entry());
        EXPECT_EQ(position->entry_price, 100.5);
        EXPECT_EQ(position->size, size);
        EXPECT_GT(position->current_stop, 0.0);
        EXPECT_LT(position->current_stop, 100.0);
        EXPECT_EQ(position->entry_time, kT0 + 7);  // the exchange's latest time when it answered
        EXPECT_DOUBLE_EQ(engine->equity(), 1000.0 - 100.5 * size * kFee);
        // The stop guards it from the next trade on.
        trade(kT0 + kSecond, position->current_stop - 0.5);
        ASSERT_EQ(gateway->orders.size(), 2u);
        EXPECT_TRUE(gateway->orders[1].reduce_only);
        EXPECT_EQ(gateway->orders[1].size, platform::text::display_float(size));
    }
}

TEST_F(EngineReplyFillTest, TheEntrysFillMessageIsMatchedAndCorrectsNeverAdds) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> fills;  // price, size: the messages of oid 41
        std::optional<double> fee;                     // per message, as the exchange gives it
        double price;
        double size;
        double equity;
    };
    const Case cases[] = {
        {"same", {{100.5, 10.0}}, std::nullopt, 100.5, 10.0, 1000.0 - 100.5 * 10.0 * kFee},
        {"two parts", {{100.0, 4.0}, {101.25, 6.0}}, 0.1, 100.75, 10.0, 1000.0 - 0.2},
        {"other price", {{100.7, 10.0}}, 0.45, 100.7, 10.0, 1000.0 - 0.45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rebuild();
        Capture capture;
        enter_long(filled("10", "100.5", 41));
        std::uint64_t time = kT0 + 3'000;
        for (const auto& [price, size] : c.fills) {
            handle(EngineEvent::Order{OrderEvent::EntryFilled{41, price, size, time, Direction::Long}, c.fee});
            time += 1'000;
        }
        const Position* position = open_position();
        ASSERT_TRUE(position);
        EXPECT_DOUBLE_EQ(position->entry_price, c.price);
        EXPECT_DOUBLE_EQ(position->size, c.size);
        EXPECT_EQ(position->entry_time, kT0 + 3'000);  // the first fill's, as the exchange gives it
        EXPECT_DOUBLE_EQ(engine->equity(), c.equity);
        EXPECT_FALSE(capture.contains(Level::Warn, "ignoring orphan entry fill — no pending entry to match"));
        // One entry record: the message is no second fill.
        std::size_t entries = 0;
        for (const auto& record : order_records()) entries += record.event == "entry_filled";
        EXPECT_EQ(entries, 1u);
    }
}

TEST_F(EngineReplyFillTest, AnExitFilledByItsReplyIsStoredAtItsPrice) {
    struct Case {
        const char* name;
        std::optional<std::pair<double, double>> message;  // its fill message: price, size
        std::optional<double> fee;
        double exit_price;
        double fees;
    };
    const double entry_share = kFee * 0.5 * 100.0;
    const Case cases[] = {
        {"message confirms", std::pair{95.0, 0.5}, std::nullopt, 95.0, entry_share + kFee * 0.5 * 95.0},
        {"message corrects price and fee", std::pair{94.9, 0.5}, 0.03, 94.9, entry_share + 0.03},
        {"message lost", std::nullopt, std::nullopt, 95.0, entry_share + kFee * 0.5 * 95.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rebuild();
        Capture capture;
        const std::uint64_t t = exit_long(filled("0.5", "95.0", 51));
        EXPECT_TRUE(engine->strategy().state().is<PositionState::NoPosition>());
        EXPECT_FALSE(engine->order_manager().pending_exit());
        EXPECT_TRUE(closed_trades().empty());  // waiting a moment for the fill message
        if (c.message) {
            steady->advance(200ms);
            handle(EngineEvent::Order{OrderEvent::ExitFilled{51, c.message->first, c.message->second, t + 1'000},
                                   c.fee});
        } else {
            steady->advance(std::chrono::microseconds(Engine::kFillMessageWaitUs));
            tick(t + 5 * kSecond);
        }
        auto trades = closed_trades();
        ASSERT_EQ(trades.size(), 1u);
        EXPECT_EQ(trades[0].entry_price, 100.0);
        EXPECT_EQ(trades[0].exit_price, c.exit_price);
        EXPECT_EQ(trades[0].size_btc, 0.5);
        EXPECT_DOUBLE_EQ(trades[0].fees, c.fees);
        EXPECT_DOUBLE_EQ(trades[0].pnl, (c.exit_price - 100.0) * 0.5 - c.fees);
        EXPECT_DOUBLE_EQ(engine->equity(), 1000.0 + trades[0].pnl + entry_share);
        EXPECT_EQ(trades[0].exit_reason, "stop_loss");

        // Neither the exit's position check nor a late message makes a second trade or a ghost.
        gateway->position_replies.push_back(std::vector<ExchangePosition>{});
        steady->advance(11s);
        tick(t + 20 * kSecond);
        handle(EngineEvent::Order{OrderEvent::ExitFilled{51, c.exit_price, 0.5, t + 1'000}});
        EXPECT_TRUE(closed_trades().empty());
        EXPECT_TRUE(gateway->position_queries.empty());
        EXPECT_FALSE(capture.contains(Level::Warn, "ignoring orphan exit fill — no pending exit to match"));
        EXPECT_TRUE(capture.with_message("exchange confirms no position — ghost exit, forcing NoPosition").empty());
    }
}

TEST_F(EngineReplyFillTest, ATradeWaitingForItsFillMessageIsStoredWhenTheEngineGoes) {
    exit_long(filled("0.5", "95.0", 51));
    ASSERT_EQ(engine->held_trades(), 1u);
    engine.reset();
    const auto stored = closed_trades();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].exit_price, 95.0);
}

// An entry the exchange took without a word on its fill, found held by the position check:
// entered when the exchange took it, and its late fill message is matched, not an orphan.
TEST_F(EngineReplyFillTest, AnEntryAdoptedByThePositionCheckKeepsTheExchangesTime) {
    Capture capture;
    const std::uint64_t t = warm_up();
    OrderStatus taken;
    taken.kind = OrderStatus::Kind::Resting;
    taken.oid = 61;
    enter_long(taken, t);
    ASSERT_TRUE(engine->order_manager().pending_entry()->sent);
    steady->advance(30s);
    tick(t + 30 * kSecond);
    gateway->position_replies.push_back(std::vector<ExchangePosition>{{"BTC", "9.5", "100.2"}});
    steady->advance(10s);
    trade(t + 40 * kSecond, 100.3);
    tick(t + 40 * kSecond);
    ASSERT_TRUE(capture.contains(Level::Warn, "exchange confirms position — silent fill detected, adopting"));
    ASSERT_TRUE(open_position());
    EXPECT_EQ(open_position()->entry_time, t);

    handle(EngineEvent::Order{OrderEvent::EntryFilled{61, 100.2, 9.5, t + 1'500, Direction::Long}});
    ASSERT_TRUE(open_position());
    EXPECT_EQ(open_position()->size, 9.5);
    EXPECT_EQ(open_position()->entry_time, t + 1'500);
    EXPECT_FALSE(capture.contains(Level::Warn, "ignoring orphan entry fill — no pending entry to match"));
}

}  // namespace
}  // namespace engine_test
