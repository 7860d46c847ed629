// Exits on trades: stop, trailing stop and take profit, and how an exit begins.

#include "platform/log/capture.hpp"
#include "tests/strategy/entry_support.hpp"

#include <gtest/gtest.h>

namespace brackwater {
namespace {

using namespace testing_support;

// Feeds trade prices to a strategy holding an adopted position and checks which exit, if any,
// begins. A trade at or beyond the stop, or far enough in favour, moves Open to Exiting and queues
// one aggressive Exit intent carrying the reason. Tests take that intent to empty the queue, then
// read the reason or the state. Outside Open, neither a trade nor begin_exit changes anything.
class ExitRulesTest : public testing::Test {
protected:
    void open(const Position& position) { strategy_.adopt_position(PositionState::Open{position}); }
    const OrderIntent::Exit& only_exit() {
        // The intents are kept in a member because the returned reference points into them; it
        // lasts until the next call here.
        intents_ = strategy_.take_intents();
        EXPECT_EQ(intents_.size(), 1u);
        // The size check above does not stop the test, so at(0) throws on an empty list instead of
        // reading past its end.
        return std::get<OrderIntent::Exit>(intents_.at(0).value);
    }

    Strategy strategy_{leverage_10()};
    std::vector<OrderIntent> intents_;
};

TEST_F(ExitRulesTest, LongStoppedAtExactlyTheStop) {
    open(long_at_100());
    strategy_.on_trade(99.01, kStart + 1);
    EXPECT_TRUE(strategy_.intents().empty());

    strategy_.on_trade(99.0, kStart + 2);
    const auto& exit = only_exit();
    EXPECT_EQ(exit.reason, ExitReason{ExitReason::StopLoss{}});
    EXPECT_EQ(exit.method, ExitMethod::Aggressive);
    EXPECT_EQ(exit.size_btc, 0.5);

    const auto* exiting = strategy_.state().get<PositionState::Exiting>();
    ASSERT_NE(exiting, nullptr);
    // The start time is that of the trade that hit the stop, and the whole position is kept so
    // that a cancelled exit can restore it.
    EXPECT_EQ(*exiting, (PositionState::Exiting{ExitReason::StopLoss{}, long_at_100(), 0.5, 100.0, kStart + 2,
                                                Direction::Long}));
}

TEST_F(ExitRulesTest, ShortStoppedAtOrAboveTheStop) {
    open(short_at_100());
    strategy_.on_trade(100.99, kStart + 1);
    EXPECT_TRUE(strategy_.intents().empty());
    strategy_.on_trade(101.2, kStart + 2);
    EXPECT_EQ(only_exit().reason, ExitReason{ExitReason::StopLoss{}});
}

TEST_F(ExitRulesTest, StopAfterTheTrailActivatedIsATrailingStopHit) {
    open(long_at_100());
    strategy_.on_trade(100.2, kStart + 1);  // activates: stop 100.2 × 0.999 = 100.0998
    EXPECT_TRUE(strategy_.intents().empty());
    // 100.05 is below the raised stop of 100.0998 but above the entry, so this exit is still 5 bps
    // in favour.
    strategy_.on_trade(100.05, kStart + 2);
    const auto& exit = only_exit();
    // Written as the same sequence of operations as the rule, since the reasons are compared
    // exactly.
    const double favorable = (100.05 - 100.0) / 100.0 * 10'000.0;
    EXPECT_EQ(exit.reason, ExitReason{ExitReason::TrailingStopHit{favorable}});
}

TEST_F(ExitRulesTest, ShortTrailingStopHitCarriesTheFavourableMoveOfTheTrade) {
    open(short_at_100());
    strategy_.on_trade(99.7, kStart + 1);  // 30 bps in favour, stop 99.7997
    strategy_.on_trade(99.85, kStart + 2);
    // The sign is flipped for a short, and the move is that of the closing trade, 15 bps, not the
    // best 30.
    const double favorable = (99.85 - 100.0) * -1.0 / 100.0 * 10'000.0;
    EXPECT_EQ(only_exit().reason, ExitReason{ExitReason::TrailingStopHit{favorable}});
}

TEST_F(ExitRulesTest, TakeProfitAtTheTakeProfitDistance) {
    open(long_at_100());
    // The trail follows the rise, so stay on the new highs.
    strategy_.on_trade(103.1, kStart + 1);
    EXPECT_TRUE(strategy_.intents().empty());
    // 310 bps was not enough; 320 is.
    strategy_.on_trade(103.2, kStart + 2);
    const auto& exit = only_exit();
    EXPECT_EQ(to_text(exit.reason), "TakeProfit { favorable_bps: 320.0000000000003 }");
    EXPECT_TRUE(strategy_.state().is<PositionState::Exiting>());
}

TEST_F(ExitRulesTest, ShortTakeProfit) {
    open(short_at_100());
    strategy_.on_trade(96.7, kStart + 1);
    const auto& exit = only_exit();
    const auto* take_profit = std::get_if<ExitReason::TakeProfit>(&exit.reason.value);
    ASSERT_NE(take_profit, nullptr);
    EXPECT_NEAR(take_profit->favorable_bps, 330.0, 1e-9);
}

TEST_F(ExitRulesTest, TradesOutsideOpenDoNothing) {
    strategy_.on_trade(50.0, kStart);
    EXPECT_TRUE(strategy_.state().is<PositionState::NoPosition>());

    open(long_at_100());
    strategy_.on_trade(98.0, kStart + 1);
    ASSERT_EQ(strategy_.take_intents().size(), 1u);
    // A lower price during the exit must neither queue a second order nor restart the exit's time.
    strategy_.on_trade(97.0, kStart + 2);  // already exiting
    EXPECT_TRUE(strategy_.intents().empty());
    EXPECT_EQ(strategy_.state().get<PositionState::Exiting>()->started_at, kStart + 1);
}

TEST_F(ExitRulesTest, BeginExitOnlyFromOpen) {
    strategy_.begin_exit(ExitReason::StopLoss{}, kStart);
    EXPECT_TRUE(strategy_.intents().empty());
    EXPECT_TRUE(strategy_.state().is<PositionState::NoPosition>());
}

TEST_F(ExitRulesTest, OnTradeWritesNoLogOfItsOwn) {
    open(long_at_100());
    // Capturing starts after the adoption, so only records written by the trades count. The second
    // trade begins an exit and must stay silent too.
    platform::log::Capture capture;
    strategy_.on_trade(99.5, kStart + 1);
    strategy_.on_trade(98.0, kStart + 2);
    EXPECT_TRUE(capture.records().empty());
}

}  // namespace
}  // namespace brackwater
