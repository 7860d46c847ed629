/*
 * Feeds JSON to the exchange client's decoders and checks which values they take, which fields may
 * be absent and what an error says. The input is either built by the messages helpers, from
 * structs whose defaults a test overrides, or written out as JSON. Where a test goes on to read a
 * decoded value, it first checks that the decode succeeded. Several expected numbers, such as the
 * time and the funding rate, come from the helpers' defaults and not from the test itself.
 */
#include "platform/exchange_client/info_types.hpp"

#include "tests/support/exchange_messages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace platform::exchange_client {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
namespace messages = test_support::messages;

// The accepted form is an optional minus, digits on at least one side of the dot and an optional
// exponent that must have digits: ".5" and "5." pass, "." and "1e" do not. Leading spaces, hex,
// commas and names such as nan are refused, though common parsers like strtod take some of them.
TEST(DecimalText, AcceptsTheExchangeFormsOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"0", true},    {"-0.5", true},  {"97000.5", true}, {".5", true},   {"5.", true},   {"1e-5", true},
        {"2.5E+3", true}, {"", false},   {"-", false},      {".", false},   {"nan", false}, {"inf", false},
        {"0x1A", false}, {"1,5", false}, {" 1", false},     {"1e", false},  {"1.2.3", false},
    };
    for (const auto& [text, valid] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(is_decimal_text(text), valid);
    }
    EXPECT_EQ(Decimal{"-12.25"}.to_double(), -12.25);
    // A Decimal can hold text that is no number. to_double() then gives nullopt, while or_zero()
    // turns it into 0.0, which a caller cannot tell from a real zero.
    EXPECT_EQ(Decimal{"junk"}.to_double(), std::nullopt);
    EXPECT_EQ(Decimal{"junk"}.or_zero(), 0.0);
    // The exponent is well formed, but 1e999 lies past the largest double, about 1.8e308, and must
    // not come back as infinity.
    EXPECT_EQ(Decimal{"1e999"}.to_double(), std::nullopt);
}

TEST(ClearinghouseStateDecoding, ReadsPositionsWithNullableFields) {
    messages::AccountState state;
    state.cross_account_value = "1234.5";
    state.withdrawable = "1000.25";
    state.positions = {{"BTC", "-0.5", "97000.0", "120000.0"}, {"ETH", "2.0", std::nullopt, std::nullopt}};
    auto decoded = parse_clearinghouse_state(messages::clearinghouse_state(state));
    ASSERT_TRUE(decoded.ok()) << decoded.message();
    EXPECT_EQ(decoded->cross_margin_summary.account_value, Decimal{"1234.5"});
    EXPECT_EQ(decoded->withdrawable, Decimal{"1000.25"});
    EXPECT_EQ(decoded->time, 1'700'000'000'000u);
    ASSERT_EQ(decoded->asset_positions.size(), 2u);
    const auto& btc = decoded->asset_positions[0].position;
    EXPECT_EQ(btc.coin, "BTC");
    EXPECT_EQ(btc.szi.to_double(), -0.5);
    EXPECT_EQ(btc.entry_px, Decimal{"97000.0"});
    EXPECT_EQ(btc.liquidation_px, Decimal{"120000.0"});
    EXPECT_EQ(btc.leverage.type, "cross");
    EXPECT_EQ(btc.leverage.raw_usd, std::nullopt);
    const auto& eth = decoded->asset_positions[1].position;
    EXPECT_EQ(eth.entry_px, std::nullopt);
    EXPECT_EQ(eth.liquidation_px, std::nullopt);
}

// A whole number, a fraction and a negative number stand in three fields that usually hold text.
// Comparing through to_double() leaves open which text the decoder makes of them.
TEST(ClearinghouseStateDecoding, AcceptsNumbersWhereTextIsUsual) {
    json state = messages::clearinghouse_state({});
    state["withdrawable"] = 250;
    state["crossMarginSummary"]["accountValue"] = 12.5;
    state["marginSummary"]["accountValue"] = -3;
    auto decoded = parse_clearinghouse_state(state);
    ASSERT_TRUE(decoded.ok()) << decoded.message();
    EXPECT_EQ(decoded->withdrawable.to_double(), 250.0);
    EXPECT_EQ(decoded->cross_margin_summary.account_value.to_double(), 12.5);
    EXPECT_EQ(decoded->margin_summary.account_value.to_double(), -3.0);
}

TEST(ClearinghouseStateDecoding, NamesTheFieldThatIsWrong) {
    messages::AccountState with_position;
    // One position with default fields gives the cases below an entry to spoil. On an empty array
    // the non-const operator[] of nlohmann would create a bare one, and the error could name
    // another field.
    with_position.positions = {{}};
    struct Case {
        const char* name;
        std::function<void(json&)> spoil;
        const char* expected;
    };
    const Case cases[] = {
        {"missing withdrawable", [](json& s) { s.erase("withdrawable"); }, "clearinghouseState.withdrawable: missing"},
        {"text that is no number", [](json& s) { s["withdrawable"] = "abc"; }, "not a decimal: \"abc\""},
        {"boolean decimal", [](json& s) { s["crossMaintenanceMarginUsed"] = true; }, "crossMaintenanceMarginUsed: expected a decimal"},
        {"null required decimal", [](json& s) { s["assetPositions"][0]["position"]["szi"] = nullptr; }, "position.szi: expected a decimal"},
        {"missing cumFunding part", [](json& s) { s["assetPositions"][0]["position"]["cumFunding"].erase("sinceOpen"); }, "cumFunding.sinceOpen: missing"},
        {"positions not a list", [](json& s) { s["assetPositions"] = json::object(); }, "assetPositions: expected an array"},
        {"negative time", [](json& s) { s["time"] = -1; }, "time: negative"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case; a fault left over from the one before could be reported first.
        json state = messages::clearinghouse_state(with_position);
        c.spoil(state);
        auto decoded = parse_clearinghouse_state(state);
        ASSERT_FALSE(decoded.ok());
        EXPECT_THAT(decoded.message(), HasSubstr("failed to decode clearinghouseState: "));
        EXPECT_THAT(decoded.message(), HasSubstr(c.expected));
    }
}

TEST(AssetCtxDecoding, NullPremiumMidAndImpactPricesAreAbsent) {
    messages::AssetCtx ctx;
    ctx.premium.reset();
    ctx.mid_px.reset();
    ctx.impact_pxs.reset();
    auto decoded = parse_perp_asset_ctx(messages::asset_ctx_fields(ctx));
    ASSERT_TRUE(decoded.ok()) << decoded.message();
    EXPECT_EQ(decoded->premium, std::nullopt);
    EXPECT_EQ(decoded->mid_px, std::nullopt);
    EXPECT_EQ(decoded->impact_pxs, std::nullopt);
    EXPECT_EQ(decoded->funding, Decimal{"0.0000125"});

    auto full = parse_perp_asset_ctx(messages::asset_ctx_fields({}));
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full->mid_px, Decimal{"97000.5"});
    EXPECT_EQ(full->impact_pxs, (std::vector<Decimal>{{"96999.0"}, {"97001.0"}}));
}

TEST(MetaDecoding, NumbersMarketsOfTheMainAndHip3Dexs) {
    // BTC has neither flag, ETH and OLD one each, so onlyIsolated and isDelisted may both be left
    // out.
    const json meta = {{"universe",
                        {{{"name", "BTC"}, {"szDecimals", 5}, {"maxLeverage", 40}},
                         {{"name", "ETH"}, {"szDecimals", 4}, {"maxLeverage", 25}, {"onlyIsolated", true}},
                         {{"name", "OLD"}, {"szDecimals", 0}, {"maxLeverage", 3}, {"isDelisted", true}}}},
                       {"marginTables", json::array()}};
    auto decoded = parse_perp_meta(meta);
    ASSERT_TRUE(decoded.ok()) << decoded.message();
    ASSERT_EQ(decoded->universe.size(), 3u);
    EXPECT_TRUE(decoded->universe[1].only_isolated);
    EXPECT_TRUE(decoded->universe[2].is_delisted);

    const auto main = markets_of(*decoded, std::nullopt);
    EXPECT_EQ(main[0].asset_index, 0u);
    // A delisted market stays in the list and keeps its number.
    EXPECT_EQ(main[2].asset_index, 2u);
    // Price decimals are 6 - szDecimals: 6 - 5 = 1 for BTC.
    EXPECT_EQ(main[0].price_decimals(), 1);
    // For dex 2 the numbering starts at 120,000 and goes on by position, so ETH at position 1
    // becomes 120,001. The size decimals do not change with the dex and stay at 4.
    const auto hip3 = markets_of(*decoded, 2);
    EXPECT_EQ(hip3[0].asset_index, 120'000u);
    EXPECT_EQ(hip3[1].asset_index, 120'001u);
    EXPECT_EQ(hip3[1].sz_decimals, 4);

    EXPECT_FALSE(parse_perp_meta(json{{"universe", {{{"name", "BTC"}}}}}).ok());
}

// Integers from the exchange are taken only when whole and in range: a cast would turn -1 or
// 4294967295 into another number, and 6 - szDecimals must not overflow.
TEST(IntegerFields, WholeAndInRangeOrTheFieldIsNamed) {
    const auto meta = [](std::string sz_decimals, std::string max_leverage = "40") {
        return R"({"universe":[{"name":"BTC","szDecimals":)" + sz_decimals + R"(,"maxLeverage":)" + max_leverage + "}]}";
    };
    const auto spot = [](std::string token) {
        return R"({"balances":[{"coin":"USDC","token":)" + token + R"(,"hold":"0","total":"1"}]})";
    };
    struct Case {
        const char* name;
        std::string answer;
        const char* expected;  // empty: accepted
    };
    // 2147483648 is one past int and 4294967296 one past 32 bits, where a cast would wrap to 0.
    // szDecimals 6 is the edge at which 6 - szDecimals reaches 0. 1e300 is whole as a number, but
    // the parser yields a floating-point value for it, and the message expected is the one for
    // fractions, not the range one.
    const Case cases[] = {
        {"szDecimals past int", meta("2147483648"), "meta.universe[0].szDecimals: out of range (at most 2147483647)"},
        {"szDecimals of all ones", meta("4294967295"), "meta.universe[0].szDecimals: out of range (at most 2147483647)"},
        {"szDecimals negative", meta("-1"), "meta.universe[0].szDecimals: negative"},
        {"szDecimals fraction", meta("2.5"), "meta.universe[0].szDecimals: expected a whole number"},
        {"szDecimals 6", meta("6"), ""},
        {"maxLeverage past 32 bits", meta("5", "4294967296"), "meta.universe[0].maxLeverage: out of range (at most 4294967295)"},
        {"token past 32 bits", spot("4294967296"), "spotClearinghouseState.balances[0].token: out of range (at most 4294967295)"},
        {"token 1e300", spot("1e300"), "spotClearinghouseState.balances[0].token: expected a whole number"},
        {"token at 32 bits", spot("4294967295"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json answer = json::parse(c.answer);
        std::string error;
        if (answer.contains("universe")) {
            auto decoded = parse_perp_meta(answer);
            if (!decoded) error = decoded.message();
        } else {
            auto decoded = parse_spot_clearinghouse_state(answer);
            if (decoded) EXPECT_EQ(decoded->balances.at(0).token, 4294967295u);
            else error = decoded.message();
        }
        // HasSubstr of an empty text matches any string, so the accepted cases need the exact
        // comparison with an empty error.
        if (*c.expected) EXPECT_THAT(error, HasSubstr(c.expected));
        else EXPECT_EQ(error, "");
    }
}

// A dex is known by its place in the list. The leading null becomes an empty optional, which keeps
// xyz at 1 and abc at 2; skipping it would move both down by one.
TEST(PerpDexsDecoding, KeepsNullsSoPositionsCount) {
    const json answer = json::parse(R"([null,{"name":"xyz","fullName":"XYZ","deployer":"0xabc","oracleUpdater":null},{"name":"abc"}])");
    auto decoded = parse_perp_dexs(answer);
    ASSERT_TRUE(decoded.ok()) << decoded.message();
    ASSERT_EQ(decoded->size(), 3u);
    EXPECT_FALSE((*decoded)[0].has_value());
    EXPECT_EQ((*decoded)[1]->name, "xyz");
    EXPECT_EQ((*decoded)[1]->full_name, "XYZ");
    EXPECT_EQ((*decoded)[2]->name, "abc");
    // The name is required, while abc above decodes with nothing but a name.
    EXPECT_FALSE(parse_perp_dexs(json::parse(R"([{"fullName":"no name"}])")).ok());
}

TEST(SpotStateDecoding, ReadsBalances) {
    const json answer = json::parse(
        R"({"balances":[{"coin":"USDC","token":0,"hold":"0.0","total":"250.5","entryNtl":"0.0"},{"coin":"HYPE","token":150,"hold":"1","total":2}]})");
    auto decoded = parse_spot_clearinghouse_state(answer);
    ASSERT_TRUE(decoded.ok()) << decoded.message();
    ASSERT_EQ(decoded->balances.size(), 2u);
    EXPECT_EQ(decoded->balances[0].total.to_double(), 250.5);
    EXPECT_EQ(decoded->balances[1].total, Decimal{"2"});
    EXPECT_EQ(decoded->balances[1].entry_ntl, std::nullopt);
    // Leaving out entryNtl is fine, as HYPE shows, but a balance with nothing but its coin fails
    // the whole answer.
    EXPECT_FALSE(parse_spot_clearinghouse_state(json::parse(R"({"balances":[{"coin":"USDC"}]})")).ok());
}

TEST(CandleDecoding, ReadsTheExchangeKeys) {
    messages::CandleBar bar;
    // The keys t and T differ only in case: t is the open time and T the close time. The second
    // bar keeps the defaults for the fields it does not name.
    auto decoded = parse_candles(json::array({messages::candle(bar), messages::candle({.t = 1, .T = 2, .c = "5"})}));
    ASSERT_TRUE(decoded.ok()) << decoded.message();
    ASSERT_EQ(decoded->size(), 2u);
    EXPECT_EQ((*decoded)[0].open_time, bar.t);
    EXPECT_EQ((*decoded)[0].close_time, bar.T);
    EXPECT_EQ((*decoded)[0].close, Decimal{"97010.5"});
    EXPECT_EQ((*decoded)[0].trades, 42u);
    EXPECT_EQ((*decoded)[1].close.to_double(), 5.0);
    EXPECT_FALSE(parse_candles(json::object()).ok());
}

}  // namespace
}  // namespace platform::exchange_client
