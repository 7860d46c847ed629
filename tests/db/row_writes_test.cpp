/*
 * Writes snapshots, orders or trades through Database, closes the store and reads the rows back
 * from the file to see that each value landed in the right column. The wide tables go through
 * Expectations, which ties a field to the cell expected for it; orders and trades are compared
 * with rows written out in full. The fixture opens a new store for each test and read() gives it
 * up, so all inserts have to come before the first read.
 */
#include "app/db/database.hpp"
#include "tests/db/store_files.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>

namespace tarnwell::db {
namespace {

using brackwater::EngineSnapshot;
using testing::Cell;
using testing::query_file;
using testing::ScratchDir;

// Gives each field a value no other field has and notes which column must receive it.
class Expectations {
public:
    // Steps by 1.125, so the first fields get 1.125, 2.25, 3.375. These sums are exact in binary,
    // which lets check_row compare with plain equality. The field is written here, so the call has
    // to come before the insert.
    void real(double& field, const std::string& column) {
        next_ += 1.125;
        field = next_;
        cells_[column] = next_;
    }
    // A bool has only two values and cannot be unique, so the caller picks them; neighbouring
    // flags with opposite values reveal a swap.
    void flag(bool& field, const std::string& column, bool value) {
        field = value;
        cells_[column] = value;
    }
    // For texts, integers and enums: records the expectation only, so the caller has to set the
    // field itself.
    void cell(const std::string& column, Cell value) { cells_[column] = std::move(value); }

    // Looks cells up by column name, so column order does not matter here. The counts must agree
    // first: a column added to the table without an expectation fails there instead of passing
    // unnoticed. A failed ASSERT returns from this function only, not from the test that called
    // it.
    void check_row(const testing::Table& table) const {
        ASSERT_EQ(table.rows.size(), 1u);
        ASSERT_EQ(table.columns.size(), cells_.size());
        for (const auto& [column, expected] : cells_) {
            const Cell& actual = table.at(0, column);
            EXPECT_EQ(actual, expected) << column << ": " << testing::describe(actual) << " != "
                                        << testing::describe(expected);
        }
    }

private:
    double next_ = 0.0;
    // Keyed by column, so naming the same column twice keeps the later value and leaves the count
    // one short.
    std::map<std::string, Cell> cells_;
};

// The brace conversion to std::int64_t in the tests compiles because this is a constant that fits;
// a runtime value would be rejected as narrowing.
constexpr std::uint64_t snapshot_time = 1'700'000'123'456'789;

class RowWrites : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so no test runs with a null
    // store_.
    void SetUp() override {
        auto opened = Database::open(path_);
        ASSERT_TRUE(opened) << opened.message();
        store_ = std::move(*opened);
    }
    // Drops the store before query_file opens the same path. store_ is null from then on, so a
    // test can call this only after its last insert.
    testing::Table read(const std::string& table) {
        store_.reset();
        return query_file(path_, "SELECT * FROM " + table);
    }

    // The member order matters: path_ is built from dir_, and destruction in reverse releases
    // store_ before the directory object goes.
    ScratchDir dir_;
    std::string path_ = dir_.file("tarnwell.db");
    std::shared_ptr<Database> store_;
};

// Mixing up two numeric fields shows at once: price holds 1.125 and amro_value 2.25, so a swap
// fails on both columns with the numbers printed.
TEST_F(RowWrites, IndicatorsRowTakesEachColumnFromTheFieldOfItsName) {
    EngineSnapshot s;
    Expectations e;
    s.timestamp = snapshot_time;
    e.cell("timestamp", std::int64_t{snapshot_time});
    e.cell("coin", std::string("ETH"));
    e.real(s.price, "price");
    e.real(s.amro.amro_value, "amro_value");
    e.real(s.amro.amro_upper_thresh, "amro_upper_thresh");
    e.real(s.amro.amro_lower_thresh, "amro_lower_thresh");
    e.real(s.cdm.cdm_normalized, "cdm_normalized");
    e.real(s.cdm.cdm_momentum, "cdm_momentum");
    e.flag(s.cdm.cdm_divergence, "cdm_divergence", true);
    e.real(s.vpin.vpin_rolling, "vpin_rolling");
    e.real(s.vpin.vpin_directional, "vpin_directional");
    e.real(s.vpin.vpin_percentile, "vpin_percentile");
    e.real(s.obi.obi_weighted_imbalance, "obi_weighted_imbalance");
    e.real(s.obi.obi_velocity, "obi_velocity");
    e.real(s.obi.obi_size_count_div, "obi_size_count_div");
    e.real(s.obi.obi_microprice, "obi_microprice");
    e.real(s.obi.obi_micro_dev_bps, "obi_micro_dev_bps");
    e.real(s.obi.obi_micro_zscore, "obi_micro_zscore");
    e.real(s.wfi.wfi_smart_flow, "wfi_smart_flow");
    e.real(s.wfi.wfi_retail_flow, "wfi_retail_flow");
    e.real(s.wfi.wfi_whale_rate, "wfi_whale_rate");
    e.flag(s.sweep.sweep_active, "sweep_active", false);
    e.flag(s.sweep.sweep_tradeable, "sweep_tradeable", true);
    e.real(s.sweep.sweep_confidence, "sweep_confidence");
    e.real(s.funding.funding_zscore, "funding_zscore");
    e.real(s.funding.funding_oi_delta, "funding_oi_delta");
    s.funding.funding_oi_regime = brackwater::OiRegime::LongCapitulation;
    e.cell("funding_oi_regime", std::string("long_capitulation"));
    s.funding.funding_leverage_regime = brackwater::LeverageRegime::Underleveraged;
    e.cell("funding_leverage_regime", std::string("underleveraged"));
    e.real(s.funding.funding_curvature, "funding_curvature");
    e.real(s.volatility.vol_1m, "vol_1m");
    e.real(s.volatility.vol_1h, "vol_1h");
    s.volatility.vol_regime = brackwater::VolRegime::High;
    s.vol_regime = brackwater::VolRegime::Low;  // the heartbeat's, not this row's
    e.cell("vol_regime", std::string("high"));
    e.real(s.flow.flow_imb_30s, "flow_imb_30s");
    e.real(s.flow.flow_imb_1m, "flow_imb_1m");
    e.real(s.flow.flow_imb_5m, "flow_imb_5m");
    e.real(s.flow.flow_imb_15m, "flow_imb_15m");
    e.real(s.flow.flow_imb_1h, "flow_imb_1h");
    e.real(s.spread.spread_bps, "spread_bps");
    // real() hands out positive values only, so -1.0 cannot match the expected spread by chance.
    s.signal.state.spread_bps = -1.0;  // the signal row's spread, not this one
    e.real(s.vwap.vwap_session, "vwap_session");
    e.real(s.vwap.vwap_daily, "vwap_daily");
    e.flag(s.vwap.vwap_near, "vwap_near", true);
    e.real(s.rsi14_1m, "rsi14_1m");
    e.real(s.rsi14_5m, "rsi14_5m");
    e.real(s.rsi14_15m, "rsi14_15m");
    e.real(s.rsi14_30m, "rsi14_30m");
    e.real(s.kyle.kyle_lambda, "kyle_lambda");
    e.real(s.kyle.kyle_lambda_zscore, "kyle_lambda_zscore");
    e.real(s.kyle.kyle_r_squared, "kyle_r_squared");
    e.real(s.bipower.bipower_jump_ratio, "bipower_jump_ratio");
    e.real(s.bipower.bipower_continuous_vol, "bipower_continuous_vol");
    e.real(s.bipower.bipower_jump_vol, "bipower_jump_vol");
    e.flag(s.bipower.bipower_jump_detected, "bipower_jump_detected", false);
    e.real(s.bipower.bipower_jump_zscore, "bipower_jump_zscore");
    e.real(s.hawkes.hawkes_intensity, "hawkes_intensity");
    e.real(s.hawkes.hawkes_branching, "hawkes_branching");
    e.real(s.hawkes.hawkes_intensity_zscore, "hawkes_intensity_zscore");
    e.flag(s.hawkes.hawkes_cascade, "hawkes_cascade", true);
    e.real(s.entropy.entropy_normalized, "entropy_normalized");
    e.real(s.entropy.entropy_roc, "entropy_roc");
    e.real(s.resilience.resilience_speed, "resilience_speed");
    e.real(s.resilience.resilience_ratio, "resilience_ratio");
    e.real(s.resilience.resilience_zscore, "resilience_zscore");

    ASSERT_TRUE(store_->insert_indicators(s, "ETH"));
    e.check_row(read("indicators"));
}

TEST_F(RowWrites, SignalRowCarriesTheSetupAndTheStateTexts) {
    EngineSnapshot s;
    Expectations e;
    s.timestamp = snapshot_time;
    e.cell("timestamp", std::int64_t{snapshot_time});
    e.cell("coin", std::string("BTC"));
    s.signal.direction = brackwater::Direction::Short;
    e.cell("direction", std::string("short"));
    s.signal.setup = brackwater::Setup{"a,b", brackwater::Direction::Short, brackwater::Confidence::High,
                                       brackwater::SetupPattern::CdmDivergenceReversal, 3};
    e.cell("pattern", std::string("cdm_divergence_reversal"));
    e.cell("confidence", std::string("high"));
    e.cell("amplifiers", std::int64_t{3});
    // A reference into s, so fields filled through st are part of the snapshot that is inserted.
    auto& st = s.signal.state;
    st.flow_state = brackwater::FlowState::HeavySelling;
    e.cell("flow_state", std::string("heavy_selling"));
    st.book_state = brackwater::BookState::LeanAsk;
    e.cell("book_state", std::string("lean_ask"));
    st.smart_money_state = brackwater::SmartMoneyState::StrongSelling;
    e.cell("smart_money_state", std::string("strong_selling"));
    // Two parts become one text: the kind Recovery and the direction Short are stored as
    // recovery_short.
    st.cdm_state = {brackwater::CdmKind::Recovery, brackwater::Direction::Short};
    e.cell("cdm_state", std::string("recovery_short"));
    st.rsi_state = brackwater::RsiState::ExtremeOverbought;
    e.cell("rsi_state", std::string("extreme_overbought"));
    st.amro_state = brackwater::AmroState::Overbought;
    e.cell("amro_state", std::string("overbought"));
    st.vpin_state = brackwater::VpinState::InformedSelling;
    e.cell("vpin_state", std::string("informed_selling"));
    st.sweep_state = brackwater::SweepState::active(brackwater::Direction::Long, 0.7);
    e.cell("sweep_state", std::string("active_long"));
    s.signal.trend_filter = brackwater::TrendFilter::StructuralDown;
    e.cell("trend_filter", std::string("structural_down"));
    e.real(s.sig_strength, "sig_strength");
    e.real(s.sig_velocity, "sig_velocity");
    e.real(st.cdm_momentum_raw, "cdm_momentum_raw");
    e.real(st.cdm_momentum_zscore, "cdm_momentum_zscore");
    e.real(st.vpin_directional_raw, "vpin_directional_raw");
    e.real(st.flow_imb_30s_raw, "flow_imb_30s_raw");
    e.real(st.flow_imb_5m_raw, "flow_imb_5m_raw");
    e.real(st.spread_bps, "spread_bps");
    e.real(st.price_vs_daily_vwap, "price_vs_daily_vwap");
    st.rsi_composite_long = 6;
    e.cell("rsi_composite_long", std::int64_t{6});
    // 255 must come back as 255; a signed 8-bit reading would turn it into -1.
    st.rsi_composite_short = 255;
    e.cell("rsi_composite_short", std::int64_t{255});
    e.flag(st.flow_horizon_diverging, "flow_horizon_diverging", true);

    ASSERT_TRUE(store_->insert_signal(s, "BTC"));
    e.check_row(read("signal"));
}

// Only the timestamp is set, the rest keeps its defaults. Without a setup, pattern and confidence
// become the text none, not NULL, and amplifiers 0. Both tables are filled from the same snapshot,
// so the absent setup is checked in each.
TEST_F(RowWrites, SnapshotWithoutSetupStoresNoneAndZeroAmplifiers) {
    EngineSnapshot s;
    s.timestamp = snapshot_time;
    ASSERT_TRUE(store_->insert_signal(s, "BTC"));
    ASSERT_TRUE(store_->insert_heartbeat(s, "BTC"));
    store_.reset();

    const auto signal = query_file(path_, "SELECT direction, pattern, confidence, amplifiers, cdm_state, "
                                          "sweep_state FROM signal");
    ASSERT_EQ(signal.rows.size(), 1u);
    EXPECT_EQ(signal.rows[0], (std::vector<Cell>{std::string("flat"), std::string("none"), std::string("none"),
                                                 std::int64_t{0}, std::string("neutral"), std::string("inactive")}));
    const auto heartbeat = query_file(path_, "SELECT setup, signal_direction FROM heartbeat");
    EXPECT_EQ(heartbeat.rows.at(0), (std::vector<Cell>{std::string("none"), std::string("flat")}));
}

TEST_F(RowWrites, HeartbeatRowTakesThePositionAndTheSnapshotsOwnRegime) {
    EngineSnapshot s;
    Expectations e;
    s.timestamp = snapshot_time;
    e.cell("timestamp", std::int64_t{snapshot_time});
    e.cell("coin", std::string("SOL"));
    e.real(s.price, "price");
    s.position_state = "exiting";
    e.cell("position_state", std::string("exiting"));
    // Long here and Short in s.signal below, so taking one for the other shows in both direction
    // and signal_direction.
    s.direction = brackwater::Direction::Long;
    e.cell("direction", std::string("long"));
    e.real(s.favorable_bps, "favorable_bps");
    e.real(s.current_stop, "current_stop");
    e.real(s.equity, "equity");
    s.signal.direction = brackwater::Direction::Short;
    e.cell("signal_direction", std::string("short"));
    // Of this setup the row shows the pattern as text; its confidence and amplifier count have no
    // cell of their own.
    s.signal.setup = brackwater::Setup{"", brackwater::Direction::Short, brackwater::Confidence::Medium,
                                       brackwater::SetupPattern::SweepReversal, 0};
    e.cell("setup", std::string("sweep_reversal"));
    // Medium at the top level and High in s.volatility: the row must take the former, the reverse
    // of the indicators row.
    s.vol_regime = brackwater::VolRegime::Medium;
    s.volatility.vol_regime = brackwater::VolRegime::High;
    e.cell("vol_regime", std::string("medium"));
    e.real(s.spread.spread_bps, "spread_bps");
    s.event_rate = 4'000'000'000u;  // beyond INTEGER: stored as the signed 32-bit reading
    // 4,000,000,000 minus 2^32 (4,294,967,296) is -294,967,296, the value expected in the column.
    // A reader gets the rate back by converting to unsigned 32 bits.
    e.cell("event_rate", std::int64_t{static_cast<std::int32_t>(4'000'000'000u)});
    e.flag(s.warmed_up, "warmed_up", true);

    ASSERT_TRUE(store_->insert_heartbeat(s, "SOL"));
    e.check_row(read("heartbeat"));
}

TEST_F(RowWrites, OrderRowKeepsTextsAsTheyAreAndTheIdAsDecimalText) {
    struct Case {
        std::uint64_t order_id;
        std::string stored;
    };
    // 18446744073709551615 is 2^64 - 1, beyond the signed 64-bit range, and text keeps it exact; 0
    // checks that the id is stored as "0" and not as an empty text or NULL.
    const Case cases[] = {{0, "0"}, {18446744073709551615ull, "18446744073709551615"}, {42, "42"}};
    for (const Case& c : cases) {
        brackwater::OrderTelemetry r{1'700'000'000'000'001, "BTC", "exit_filled", c.order_id, "", 60600.5, 0.01,
                                     "ioc_exit", 60600.5, 0.01, "TakeProfit { favorable_bps: 100.0 }", "", ""};
        ASSERT_TRUE(store_->insert_order(r));
    }
    const auto table = read("orders");
    ASSERT_EQ(table.rows.size(), std::size(cases));
    // Row i belongs to case i because the rows are expected in insertion order; the query names no
    // ORDER BY.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(table.at(i, "order_id"), Cell(cases[i].stored));
    }
    // The vector comparison also fixes the column order, and the empty texts must stay empty texts
    // rather than turn into NULL.
    EXPECT_EQ(table.rows[0], (std::vector<Cell>{std::int64_t{1'700'000'000'000'001}, std::string("BTC"),
                                                std::string("exit_filled"), std::string("0"), std::string(""),
                                                60600.5, 0.01, std::string("ioc_exit"), 60600.5, 0.01,
                                                std::string("TakeProfit { favorable_bps: 100.0 }"),
                                                std::string(""), std::string("")}));
}

TEST_F(RowWrites, TradeRowStoresAbsentPatternAndConfidenceAsNull) {
    brackwater::ClosedTrade with_setup{10, 20, brackwater::Direction::Short, 100.0, 99.0, 0.5, 49.5, 0.48, 0.04,
                                       "StopLoss", brackwater::SetupPattern::ExhaustionReversal,
                                       brackwater::Confidence::Standard, "BTC"};
    brackwater::ClosedTrade without_setup{30, 40, brackwater::Direction::Long, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0,
                                          "TakeProfit { favorable_bps: 320.0 }", std::nullopt, std::nullopt, "xyz:ETH"};
    ASSERT_TRUE(store_->insert_trade(with_setup));
    ASSERT_TRUE(store_->insert_trade(without_setup));
    const auto table = read("trades");
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_EQ(table.rows[0], (std::vector<Cell>{std::int64_t{10}, std::int64_t{20}, std::string("short"), 100.0,
                                                99.0, 0.5, 49.5, 0.48, 0.04, std::string("StopLoss"),
                                                std::string("exhaustion_reversal"), std::string("standard"),
                                                std::string("BTC")}));
    // Null here, where the signal row stores the text none for a missing setup, so queries on
    // trades have to test with IS NULL. The colon in xyz:ETH passes through unchanged.
    EXPECT_EQ(table.rows[1], (std::vector<Cell>{std::int64_t{30}, std::int64_t{40}, std::string("long"), 1.0, 2.0,
                                                3.0, 4.0, 5.0, 6.0, std::string("TakeProfit { favorable_bps: 320.0 }"),
                                                testing::Null{}, testing::Null{}, std::string("xyz:ETH")}));
}

}  // namespace
}  // namespace tarnwell::db
