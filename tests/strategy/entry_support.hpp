#pragma once
// A strategy with an entry context: a Long sweep setup, a 100.00 market with a 2 bps spread,
// equity 1,000 at leverage 10.

#include "core/strategy/strategy.hpp"
#include "tests/strategy/strategy_support.hpp"

#include <gtest/gtest.h>

namespace brackwater::testing_support {

inline SetupSignal signal_with(Direction direction, TrendFilter trend = TrendFilter::Ranging) {
    SetupSignal signal;
    signal.setup = Setup{"sweep", direction, Confidence::Standard, SetupPattern::SweepReversal, 0};
    signal.direction = direction;
    signal.trend_filter = trend;
    return signal;
}

class EntryFixture : public testing::Test {
protected:
    explicit EntryFixture(const StrategyConfig& config = leverage_10()) : strategy_(config) {}

    void decide(std::uint64_t now) {
        strategy_.evaluate_entry(EntryContext{signal_, spread_, sweep_, price_, now, equity_, velocity_});
    }
    // Starts the persistence clock at `start` and decides again once it has run.
    void decide_after_persistence(std::uint64_t start = kStart) {
        decide(start);
        decide(start + 5 * kSecond);
    }
    // A long closed by a full exit fill at `at`.
    void close_a_long_at(std::uint64_t at) {
        strategy_.adopt_position(PositionState::Open{long_at_100()});
        strategy_.begin_exit(ExitReason::StopLoss{}, at);
        strategy_.on_order_event(OrderEvent::ExitFilled{1, 99.0, 0.5, at}, at);
        strategy_.take_intents();
        ASSERT_TRUE(strategy_.state().is<PositionState::NoPosition>());
    }
    bool entered() const { return strategy_.state().is<PositionState::Entering>(); }

    Strategy strategy_;
    SetupSignal signal_ = signal_with(Direction::Long);
    SpreadState spread_{2.0, 99.99, 100.01, 100.0};
    SweepOutput sweep_;
    double price_ = 100.0;
    double equity_ = 1000.0;
    double velocity_ = 0.0;
};

}  // namespace brackwater::testing_support
