/*
 * Checks the calculations that prepare an engine's start, calling them directly with hand-built
 * values and no exchange. Leverage gives the exit distances, and a market's size decimals give the
 * price decimals of the order manager. The account's figures arrive as decimal text and give the
 * equity, the position already held in the coin and the spot USDC. Reading the position has three
 * outcomes that must stay apart: held, flat, and unknown, which is an error.
 */
#include "app/engine_task/account_start.hpp"
#include "app/engine_task/engine_config.hpp"
#include "platform/log/capture.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace tarnwell::engine_task;
namespace xc = platform::exchange_client;

namespace {

TEST(EngineConfig, ExitsFollowTheLeverage) {
    struct Case {
        double leverage, stop, tp, trend_stop;
    };
    // Each distance is a constant divided by the leverage: 1000 for the stop, 3200 for the
    // take-profit and 2200 for the trend stop, so 40 gives 25, 80 and 55. Leverage 1 and 200
    // follow the same rule with no clamping. The thirds are written as divisions because the
    // comparison is exact, and a rounded literal would not match.
    const Case cases[] = {
        {40.0, 25.0, 80.0, 55.0},
        {1.0, 1000.0, 3200.0, 2200.0},
        {200.0, 5.0, 16.0, 11.0},
        {3.0, 1000.0 / 3.0, 3200.0 / 3.0, 2200.0 / 3.0},
    };
    platform::log::Capture capture;
    for (const Case& c : cases) {
        const auto config = engine_config_for(c.leverage);
        EXPECT_EQ(config.leverage, c.leverage);
        EXPECT_EQ(config.stop_bps, c.stop);
        EXPECT_EQ(config.tp_bps, c.tp);
        EXPECT_EQ(config.trend_stop_bps, c.trend_stop);
        EXPECT_FALSE(config.score_exits_enabled);
        EXPECT_FALSE(config.resting_exits_enabled);
    }
    const auto logged = capture.with_message("derived exit config from leverage");
    // One record per call, in the order of the cases, so the first belongs to leverage 40.
    ASSERT_EQ(logged.size(), 4u);
    EXPECT_EQ(logged[0].target, "tarnwell_app::engine_task");
    EXPECT_EQ(logged[0].field("stop_bps"), "25.0");
    EXPECT_EQ(logged[0].field("tp_bps"), "80.0");
    EXPECT_EQ(logged[0].field("trend_stop_bps"), "55.0");
    EXPECT_EQ(logged[0].field("max_leverage"), "40.0");
}

TEST(EngineConfig, OrderManagerBlock) {
    platform::crypto::Address account;
    // A non-zero byte makes the address recognisable when it is compared in the settings.
    account.bytes[19] = 7;
    // Price decimals are 6 less the size decimals: 5 leaves 1, and 0 leaves all 6.
    for (const auto& [decimals, price_decimals] : {std::pair{5, 1u}, std::pair{0, 6u}}) {
        const auto settings = order_manager_settings("BTC", nullptr, xc::Market{"BTC", 3, decimals}, account);
        EXPECT_EQ(settings.asset_index, 3u);
        EXPECT_EQ(settings.size_decimals, decimals);
        EXPECT_EQ(settings.max_price_decimals, price_decimals);
        EXPECT_EQ(settings.account_address, account.bytes);
        // 30 seconds in microseconds.
        EXPECT_EQ(settings.entry_timeout_us, 30'000'000u);
    }
}

// Takes the figures as text, as the state holds them, so that a case can also pass something that
// is no number.
xc::ClearinghouseState account(const char* cross, const char* margin, const char* withdrawable) {
    xc::ClearinghouseState state;
    state.cross_margin_summary.account_value = {cross};
    state.margin_summary.account_value = {margin};
    state.withdrawable = {withdrawable};
    return state;
}

// The base is the cross account value if it is above 0, otherwise the margin summary's; the equity
// is the larger of base and withdrawable. For -5, -10 and -20 the cross value is not above 0, so
// the base is -10, which beats -20.
TEST(AccountStart, EquityRules) {
    struct Case {
        const char* cross;
        const char* margin;
        const char* withdrawable;
        double equity;
    };
    const Case cases[] = {
        {"0", "120", "80", 120.0},   // cross empty: the margin summary
        {"100", "500", "150", 150.0},  // withdrawable above the base
        {"100", "500", "50", 100.0},
        {"junk", "70", "10", 70.0},    // an unreadable value counts as 0
        {"-5", "-10", "-20", -10.0},   // negative stays negative
        {"0", "0", "0", 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(account_equity(account(c.cross, c.margin, c.withdrawable)), c.equity) << c.cross << " " << c.margin;
    }
}

TEST(AccountStart, OpenPositionInTheCoin) {
    // Builds a state from coin, signed size and entry price; without an entry price the field
    // keeps its default.
    const auto with = [](std::vector<std::tuple<const char*, const char*, std::optional<const char*>>> positions) {
        xc::ClearinghouseState state;
        for (const auto& [coin, szi, entry] : positions) {
            xc::AssetPosition asset;
            asset.position.coin = coin;
            asset.position.szi = {szi};
            if (entry) asset.position.entry_px = xc::Decimal{*entry};
            state.asset_positions.push_back(asset);
        }
        return state;
    };
    // The outer result says whether the position could be read, the inner one whether there is
    // any. The sign of the size gives the direction and its magnitude the size, so -0.5 is a short
    // of 0.5. ETH comes first to show that the match is by coin.
    auto short_position = open_position(with({{"ETH", "1", "3000"}, {"BTC", "-0.5", "60000"}}), "BTC");
    ASSERT_TRUE(short_position && *short_position);
    EXPECT_EQ((*short_position)->direction, brackwater::Direction::Short);
    EXPECT_EQ((*short_position)->entry_price, 60000.0);
    EXPECT_EQ((*short_position)->size, 0.5);
    EXPECT_EQ((*open_position(with({{"BTC", "2", "10"}}), "BTC"))->direction, brackwater::Direction::Long);

    // A size of 0 is flat even without an entry price, so the size has to be judged before the
    // price is demanded.
    const std::pair<const char*, xc::ClearinghouseState> flat[] = {
        {"no size", with({{"BTC", "0", "60000"}})},
        {"no size and no entry price", with({{"BTC", "0", std::nullopt}})},
        {"another coin", with({{"ETH", "1", "3000"}})},
        {"the first match decides", with({{"BTC", "0", "1"}, {"BTC", "1", "1"}})},
    };
    for (const auto& [name, state] : flat) {
        const auto position = open_position(state, "BTC");
        ASSERT_TRUE(position) << name;
        // Flat is a successful read with nothing inside, not an error.
        EXPECT_FALSE(*position) << name;
    }
    // Each of these would pass a held position for flat: the position is unknown instead.
    const std::tuple<const char*, xc::ClearinghouseState, const char*> unknown[] = {
        {"size no double holds", with({{"BTC", "1e400", "60000"}}), "position size outside a double's range: 1e400"},
        {"entry price no double holds", with({{"BTC", "-0.5", "1e400"}}),
         "entry price outside a double's range: 1e400"},
        {"no entry price", with({{"BTC", "0.5", std::nullopt}}), "entry price missing"},
        {"entry price of 0", with({{"BTC", "1", "0"}}), "entry price not above 0: 0"},
        {"entry price below 0", with({{"BTC", "-1", "-5"}}), "entry price not above 0: -5"},
    };
    // The largest double is about 1.8e308, so 1e400 does not fit. The message quotes the figure as
    // received, which a converted value could no longer show.
    for (const auto& [name, state, error] : unknown) {
        const auto position = open_position(state, "BTC");
        ASSERT_FALSE(position) << name;
        EXPECT_EQ(position.message(), error) << name;
    }
}

TEST(AccountStart, SpotUsdc) {
    const auto spot = [](std::vector<std::pair<const char*, const char*>> balances) {
        xc::SpotClearinghouseState state;
        for (const auto& [coin, total] : balances) {
            xc::SpotBalance balance;
            balance.coin = coin;
            balance.total = {total};
            state.balances.push_back(balance);
        }
        return state;
    };
    // The USDC entry is found by name, behind another coin.
    EXPECT_EQ(spot_usdc(spot({{"HYPE", "5"}, {"USDC", "250"}})), 250.0);
    // A zero balance gives no value, just like a missing USDC entry.
    EXPECT_FALSE(spot_usdc(spot({{"USDC", "0"}})));
    EXPECT_FALSE(spot_usdc(spot({{"USDT", "10"}})));
    // The first USDC entry decides: neither the sum nor the later 5 is used.
    EXPECT_FALSE(spot_usdc(spot({{"USDC", "0"}, {"USDC", "5"}})));
}

}  // namespace
