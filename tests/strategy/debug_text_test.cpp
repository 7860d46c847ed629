// Debug texts reach the log and the orders table: they must read exactly so.

#include "core/strategy/order_intent.hpp"
#include "core/strategy/position.hpp"

#include <gtest/gtest.h>

namespace brackwater {
namespace {

// Checks the exact text produced for exit reasons, order intents, signal snapshots and position
// states. to_text writes a nested record with its field names and values, while stored_text gives
// one short lower-case name. Each expectation builds a value by hand and compares the whole
// string, so a renamed field, a changed order or another number format fails here.
TEST(DebugText, ExitReasons) {
    EXPECT_EQ(to_text(ExitReason{ExitReason::StopLoss{}}), "StopLoss");
    EXPECT_EQ(to_text(ExitReason{ExitReason::TrailingStopHit{12.5}}), "TrailingStopHit { favorable_bps: 12.5 }");
    // The product is left unrounded on purpose: 3.2 / 100 × 10,000 picks up a floating-point tail,
    // and the text must keep it.
    EXPECT_EQ(to_text(ExitReason{ExitReason::TakeProfit{(103.2 - 100.0) / 100.0 * 10'000.0}}),
              "TakeProfit { favorable_bps: 320.0000000000003 }");
    // A whole number keeps its ".0", so 80 reads as 80.0.
    EXPECT_EQ(to_text(ExitReason{ExitReason::TakeProfit{80.0}}), "TakeProfit { favorable_bps: 80.0 }");
}

TEST(DebugText, ExitIntent) {
    EXPECT_EQ(to_text(OrderIntent{OrderIntent::Exit{ExitReason::StopLoss{}, ExitMethod::Aggressive, 0.0123}}),
              "Exit { reason: StopLoss, method: Aggressive, size_btc: 0.0123 }");
    // A size this small switches to exponent form, 1e-5, without zero padding, while 0.0123 above
    // stays decimal.
    EXPECT_EQ(to_text(OrderIntent{OrderIntent::Exit{ExitReason::TrailingStopHit{15.0}, ExitMethod::Aggressive, 0.00001}}),
              "Exit { reason: TrailingStopHit { favorable_bps: 15.0 }, method: Aggressive, size_btc: 1e-5 }");
}

TEST(DebugText, EnterIntentNestsItsRecords) {
    // The values are positional, in the order of the expected text. They agree with each other:
    // 10.0 + 0.432 + 0.432 = 10.864.
    PositionParams params{1000.0, 0.01, 2.0, 100.0, 0.432, 0.432, 0.144, 10.0, 10.864, 8.64};
    const OrderIntent enter{OrderIntent::Enter{Direction::Short, 100001.0, 0.01, 101001.0, params,
                                               SignalSnapshot{Direction::Short, SetupPattern::CdmDivergenceReversal,
                                                              Confidence::Medium},
                                               OrderType::MarketIoc}};
    EXPECT_EQ(to_text(enter),
              "Enter { direction: Short, price: 100001.0, size: 0.01, stop_price: 101001.0, "
              "params: PositionParams { notional: 1000.0, size_btc: 0.01, leverage_used: 2.0, "
              "stop_distance_bps: 100.0, entry_fee: 0.432, exit_fee_taker: 0.432, exit_fee_maker: 0.144, "
              "stop_loss_amount: 10.0, total_loss_on_stop: 10.864, breakeven_bps: 8.64 }, "
              "signal_snapshot: SignalSnapshot { direction: Short, pattern: Some(CdmDivergenceReversal), "
              "confidence: Some(Medium) }, order_type: MarketIoc }");
}

TEST(DebugText, AdoptedSnapshotHasNoSetup) {
    // An empty optional prints None; a filled one is wrapped in Some.
    EXPECT_EQ(to_text(SignalSnapshot{Direction::Flat, std::nullopt, std::nullopt}),
              "SignalSnapshot { direction: Flat, pattern: None, confidence: None }");
}

TEST(DebugText, ExitReasonStoredTexts) {
    EXPECT_EQ(stored_text(ExitReason{ExitReason::StopLoss{}}), "stop_loss");
    EXPECT_EQ(stored_text(ExitReason{ExitReason::TrailingStopHit{12.5}}), "trailing_stop");
    // The payload is dropped, so any favourable move gives the same stored name.
    EXPECT_EQ(stored_text(ExitReason{ExitReason::TakeProfit{320.31624464636366}}), "take_profit");
}

TEST(DebugText, PositionStateNames) {
    // A default-constructed state is NoPosition.
    EXPECT_EQ(stored_text(PositionState{}), "no_position");
    EXPECT_EQ(stored_text(PositionState{PositionState::Entering{}}), "entering");
    EXPECT_EQ(stored_text(PositionState{PositionState::Open{}}), "open");
    EXPECT_EQ(stored_text(PositionState{PositionState::Exiting{}}), "exiting");
}

}  // namespace
}  // namespace brackwater
