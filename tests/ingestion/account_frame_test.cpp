// Reading account-state frames strictly, the equity and position they give, and the
// subscription text of the account-state connection.

#include "core/ingestion/account_frame.hpp"

#include "tests/ingestion/ingestion_test_support.hpp"
#include "tests/support/exchange_messages.hpp"

#include <gtest/gtest.h>

namespace brackwater::ingestion {
namespace {

using nlohmann::json;
namespace messages = test_support::messages;

// Gives the pushed message as the wire text, so the tests go through the parser and not only
// through the step that reads the values.
std::string account_frame_text(const messages::AccountState& state) {
    return ingestion_test::frame("clearinghouseState", messages::clearinghouse_state_push(ingestion_test::kUser, state));
}

// Gives nullopt for the ignored, invalid and no-equity results alike, so a test that must tell
// these apart asks the variant itself.
std::optional<EngineEvent::Equity> equity_of(const AccountFrame& frame) {
    if (const auto* equity = std::get_if<EngineEvent::Equity>(&frame)) return *equity;
    return std::nullopt;
}

// The three amounts are texts because the exchange sends its decimals as JSON strings.
struct EquityCase {
    const char* name;
    std::string cross;
    std::string margin;
    std::string withdrawable;
    std::optional<double> equity;  // none: nothing is sent
};

TEST(AccountFrameTest, EquityIsThePositiveCrossValueOrTheMarginValueButNeverBelowWithdrawable) {
    // The cross value counts if it is above zero, otherwise the margin value does, and the result
    // is then raised to the withdrawable amount if that is larger. A cross value of 1000 with 1200
    // withdrawable gives 1200; a cross value of -5 falls back to the margin value of 300. If
    // nothing positive is left, there is no equity to send.
    const std::vector<EquityCase> cases{
        {"cross zero takes margin", "0.0", "250.0", "100.0", 250.0},
        {"withdrawable above cross", "1000.0", "5.0", "1200.0", 1200.0},
        {"cross above withdrawable", "1000.0", "5.0", "800.0", 1000.0},
        {"negative cross is like zero", "-5.0", "300.0", "0.0", 300.0},
        {"withdrawable alone", "0.0", "0.0", "42.5", 42.5},
        {"nothing positive", "0.0", "0.0", "0.0", std::nullopt},
        {"negative margin", "-5.0", "-1.0", "0.0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        messages::AccountState state;
        state.cross_account_value = c.cross;
        state.account_value = c.margin;
        state.withdrawable = c.withdrawable;
        const AccountFrame frame = read_account_frame(account_frame_text(state), "BTC");
        if (c.equity) {
            ASSERT_TRUE(equity_of(frame));
            EXPECT_EQ(equity_of(frame)->equity, *c.equity);
        } else {
            // A frame that reads well but holds no positive value has a result of its own, so it
            // cannot be mistaken for an ignored or a broken frame.
            EXPECT_TRUE(std::holds_alternative<NoEquity>(frame));
        }
    }
}

// The size is signed, negative for a short position; size and entry are both 0 when the engine's
// coin has no position.
struct PositionCase {
    const char* name;
    std::vector<messages::PositionEntry> positions;
    double size;
    double entry;
};

TEST(AccountFrameTest, ThePositionIsTheFirstOneInTheEnginesCoinByExactName) {
    // A coin without a position still gives an event, with size 0 and entry 0, so a flat account
    // is reported and not left out. An entry price of null becomes 0 while the size is kept. Names
    // are compared exactly, so btc does not match BTC, and a second entry for the same coin is not
    // added to the first.
    const std::vector<PositionCase> cases{
        {"no positions", {}, 0.0, 0.0},
        {"only another coin", {{"ETH", "2.0", "3000.0", {}}}, 0.0, 0.0},
        {"short position", {{"ETH", "2.0", "3000.0", {}}, {"BTC", "-0.25", "96000.5", {}}}, -0.25, 96000.5},
        {"entry price null", {{"BTC", "0.5", std::nullopt, {}}}, 0.5, 0.0},
        {"first of two wins", {{"BTC", "0.1", "1.0", {}}, {"BTC", "0.2", "2.0", {}}}, 0.1, 1.0},
        {"letter case differs", {{"btc", "0.5", "97000.0", {}}}, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        messages::AccountState state;
        state.positions = c.positions;
        // The exchange's time is in milliseconds and the event's in microseconds, so the expected
        // value below is this one times 1000.
        state.time = 1'700'000'123'456;
        const auto equity = equity_of(read_account_frame(account_frame_text(state), "BTC"));
        ASSERT_TRUE(equity);
        EXPECT_EQ(*equity, (EngineEvent::Equity{1000.0, 1'700'000'123'456'000, c.size, c.entry}));
    }
}

TEST(AccountFrameTest, EnvelopeAndDataAreReadStrictlyInTheirObjectAndArrayForms) {
    messages::AccountState state;
    state.positions = {{"BTC", "0.5", "97000.0", {}}};
    // The valid record from which the broken ones are made. Each variant changes one place in a
    // copy, so a refusal can come only from that change.
    const json record = messages::clearinghouse_state(state);
    const std::string record_text = record.dump();
    const std::string channel = R"("channel":"clearinghouseState")";
    json missing_field = record;
    missing_field.erase("crossMaintenanceMarginUsed");
    json wrong_kind = record;
    wrong_kind["withdrawable"] = true;
    json missing_nested = record;
    // Removes a field that the resulting event does not carry: the whole record has to be
    // complete, not just the values that are used.
    missing_nested["assetPositions"][0]["position"].erase("cumFunding");
    json negative_time = record;
    negative_time["time"] = -1;
    json overflowing_time = record;
    overflowing_time["time"] = 18'446'744'073'709'551ull;  // its microseconds do not fit
    // Decimal text no double holds: read as 0 it would pass for no equity or a flat position.
    const auto beyond_a_double = [&](const json::json_pointer& at, const char* value = "1e400") {
        // Changes a copy, so that one row does not affect another. The JSON pointer reaches nested
        // values, and the new value is stored as a string, which keeps the frame valid JSON and
        // leaves the refusal to the number reader.
        json changed = record;
        changed[at] = value;
        return "{" + channel + R"(,"data":[)" + changed.dump() + "]}";
    };
    // The base of the two NUL rows. They append their bytes by length, because a reader that took
    // the text as a C string would stop at the NUL and see only the valid frame before it.
    const std::string whole_frame = "{" + channel + R"(,"data":[)" + record_text + "]}";

    // The line between the first two: a text that is not JSON, or whose envelope is not one for
    // this channel, is Ignored, while an envelope that is right but carries data that cannot be
    // read is Invalid and has an error text.
    enum class Kind { Ignored, Invalid, Equity };
    struct Case {
        const char* name;
        std::string text;
        Kind kind;
        std::string error = {};  // part of the error text, for Invalid
    };
    // Strictness depends on the level. A repeated key in the envelope makes the frame Ignored, a
    // repeated key in the record makes it Invalid, and unknown envelope keys are skipped.
    // Whitespace after the value is accepted but other text is not. The row with 100000 nested
    // arrays would exhaust the stack of a reader that recursed without a limit. Each out-of-range
    // row names the field it changed, so the error has to say where the number was.
    const std::vector<Case> cases{
        {"object envelope, object data", "{" + channel + R"(,"data":{"clearinghouseState":)" + record_text + "}}",
         Kind::Equity},
        {"array envelope", R"(["clearinghouseState",{"clearinghouseState":)" + record_text + "}]", Kind::Equity},
        {"one-element array data", "{" + channel + R"(,"data":[)" + record_text + "]}", Kind::Equity},
        {"keys in another order, other keys skipped",
         R"({"data":{"user":"0x1","clearinghouseState":)" + record_text + R"(},"extra":1,)" + channel + "}",
         Kind::Equity},
        {"trailing whitespace", "{" + channel + R"(,"data":[)" + record_text + "]} \t\r\n", Kind::Equity},
        {"not json", "Websocket connection established.", Kind::Ignored},
        {"another channel", R"({"channel":"subscriptionResponse","data":{}})", Kind::Ignored},
        {"channel differs in case", R"({"channel":"ClearinghouseState","data":[)" + record_text + "]}",
         Kind::Ignored},
        {"channel not text", R"({"channel":7,"data":[)" + record_text + "]}", Kind::Ignored},
        {"envelope without data", "{" + channel + "}", Kind::Ignored},
        {"array envelope of three", R"(["clearinghouseState",[)" + record_text + "],1]", Kind::Ignored},
        {"envelope key given twice", "{" + channel + "," + channel + R"(,"data":[)" + record_text + "]}",
         Kind::Ignored},
        {"text after the value", "{" + channel + R"(,"data":[)" + record_text + "]} x", Kind::Ignored},
        {"two values", "{" + channel + R"(,"data":[)" + record_text + "]}{}", Kind::Ignored},
        {"nested past the peer limit",
         "{" + channel + R"(,"data":[)" + record_text + R"(],"extra":)" + std::string(100000, '[') +
             std::string(100000, ']') + "}",
         Kind::Ignored},
        {"empty data array", "{" + channel + R"(,"data":[]})", Kind::Invalid, "invalid length 0"},
        {"two-element data array", "{" + channel + R"(,"data":[)" + record_text + "," + record_text + "]}",
         Kind::Invalid, "invalid length 2"},
        {"data object without the record", "{" + channel + R"(,"data":{"user":"0x1"}})", Kind::Invalid,
         "missing field `clearinghouseState`"},
        {"data is text", "{" + channel + R"(,"data":"x"})", Kind::Invalid, "invalid type"},
        {"record key given twice",
         "{" + channel + R"(,"data":[)" + record_text.substr(0, record_text.size() - 1) + R"(,"withdrawable":"1.0"}]})",
         Kind::Invalid, "duplicate field `withdrawable`"},
        {"record without a required field", "{" + channel + R"(,"data":[)" + missing_field.dump() + "]}",
         Kind::Invalid, "crossMaintenanceMarginUsed"},
        {"record field of the wrong kind", "{" + channel + R"(,"data":[)" + wrong_kind.dump() + "]}", Kind::Invalid,
         "withdrawable"},
        {"position without cumFunding", "{" + channel + R"(,"data":[)" + missing_nested.dump() + "]}", Kind::Invalid,
         "cumFunding"},
        {"negative time", "{" + channel + R"(,"data":[)" + negative_time.dump() + "]}", Kind::Invalid, "time"},
        {"time overflowing in microseconds", "{" + channel + R"(,"data":[)" + overflowing_time.dump() + "]}",
         Kind::Invalid, "time out of range"},
        {"cross account value beyond a double", beyond_a_double("/crossMarginSummary/accountValue"_json_pointer),
         Kind::Invalid, "crossMarginSummary.accountValue"},
        {"margin account value beyond a double", beyond_a_double("/marginSummary/accountValue"_json_pointer),
         Kind::Invalid, "marginSummary.accountValue"},
        {"withdrawable beyond a double", beyond_a_double("/withdrawable"_json_pointer), Kind::Invalid,
         "withdrawable"},
        {"withdrawable below a double", beyond_a_double("/withdrawable"_json_pointer, "1e-400"), Kind::Invalid,
         "withdrawable"},
        {"position size beyond a double", beyond_a_double("/assetPositions/0/position/szi"_json_pointer),
         Kind::Invalid, "szi"},
        {"short position size beyond a double",
         beyond_a_double("/assetPositions/0/position/szi"_json_pointer, "-1e400"), Kind::Invalid, "szi"},
        {"entry price beyond a double", beyond_a_double("/assetPositions/0/position/entryPx"_json_pointer),
         Kind::Invalid, "entryPx: outside a double's range"},
        {"entry price below a double", beyond_a_double("/assetPositions/0/position/entryPx"_json_pointer, "1e-400"),
         Kind::Invalid, "entryPx"},
        {"withdrawable text no number", beyond_a_double("/withdrawable"_json_pointer, "five"), Kind::Invalid,
         "not a decimal"},
        {"NUL then garbage after the value", whole_frame + std::string("\0not json [[[", 13), Kind::Ignored},
        {"NUL after the value", whole_frame + std::string(1, '\0'), Kind::Ignored},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AccountFrame frame = read_account_frame(c.text, "BTC");
        switch (c.kind) {
            case Kind::Equity: {
                ASSERT_TRUE(equity_of(frame));
                // One expected event for all accepted rows: the envelope form and the order of the
                // keys must make no difference to the values.
                EXPECT_EQ(*equity_of(frame), (EngineEvent::Equity{1000.0, 1'700'000'000'000'000, 0.5, 97000.0}));
                break;
            }
            case Kind::Ignored: {
                EXPECT_TRUE(std::holds_alternative<FrameIgnored>(frame));
                break;
            }
            case Kind::Invalid: {
                // Asking by pointer lets a wrong result kind fail at the assertion below, where
                // std::get would throw.
                const auto* invalid = std::get_if<AccountStateInvalid>(&frame);
                ASSERT_NE(invalid, nullptr);
                // Only a part is compared, because the error may also say where in the frame the
                // fault was found.
                EXPECT_NE(invalid->error.find(c.error), std::string::npos) << invalid->error;
                break;
            }
        }
    }
}

TEST(AccountFrameTest, TheSubscriptionCarriesTheChecksummedAddressAndTheDexOfADexCoin) {
    // The user address is parsed to bytes first, so the letter case in the expected texts comes
    // from the checksum made on output, not from how the input was written.
    const auto user = platform::crypto::parse_address(ingestion_test::kUser);
    ASSERT_TRUE(user);
    EXPECT_EQ(account_subscription_text(*user, "BTC"),
              R"({"method":"subscribe","subscription":{"type":"clearinghouseState",)"
              R"("user":"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"}})");
    // The part of the coin before the colon is sent as the dex. BTC has no colon, and its text
    // above has no dex key at all, rather than an empty one. The texts are compared whole, so the
    // order of the keys is fixed too.
    EXPECT_EQ(account_subscription_text(*user, "xyz:TSLA"),
              R"({"method":"subscribe","subscription":{"type":"clearinghouseState",)"
              R"("user":"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed","dex":"xyz"}})");
}

}  // namespace
}  // namespace brackwater::ingestion
