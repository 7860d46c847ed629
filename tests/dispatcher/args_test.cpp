/*
 * Pins down how command arguments are read from JSON and the exact error text of each refusal. One
 * table drives the readers: a row's kind picks the reader, and the result, value or error, is
 * flattened to a string so that a single comparison covers both. The key looked up and the command
 * name stay the same throughout, so only the JSON and the target type vary.
 */
#include "app/dispatcher/args.hpp"

#include <gtest/gtest.h>

using namespace tarnwell;
using Json = nlohmann::json;

namespace {

// Turns a result into comparable text. Strings are returned as they are and JSON is dumped; the
// rest goes through std::to_string, which is why false reads 0 and the number 40 reads 40.000000.
template <typename T>
std::string outcome(const platform::Result<T>& r) {
    if (!r.ok()) return "error: " + r.message();
    if constexpr (std::is_same_v<T, std::string>) return r.value();
    else if constexpr (std::is_same_v<T, Json>) return r.value().dump();
    else return std::to_string(r.value());
}

TEST(Args, ReadingTable) {
    struct Case {
        const char* args;
        const char* kind;
        const char* expected;
    };
    // Integers are judged by how the JSON is written: 5.0 and 1e3 parse as floating point and are
    // refused though they are whole. The upper limits are tried from both sides:
    // 9223372036854775807 fits i64 and one more does not, 4294967295 fits u32 and one more does
    // not. A present null satisfies any but not i64, and args that are null as a whole count as
    // lacking the key.
    const Case cases[] = {
        {R"({"limit":200})", "i64", "200"},
        {R"({"limit":-1})", "i64", "-1"},
        {R"({"limit":2.5})", "i64", "error: invalid args `limit` for command `cmd`: invalid type: floating point `2.5`, expected i64"},
        {R"({"limit":5.0})", "i64", "error: invalid args `limit` for command `cmd`: invalid type: floating point `5.0`, expected i64"},
        {R"({"limit":"200"})", "i64", "error: invalid args `limit` for command `cmd`: invalid type: string \"200\", expected i64"},
        {R"({"limit":9223372036854775807})", "i64", "9223372036854775807"},
        {R"({"limit":9223372036854775808})", "i64", "error: invalid args `limit` for command `cmd`: invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"limit":null})", "i64", "error: invalid args `limit` for command `cmd`: invalid type: null, expected i64"},
        {R"({})", "i64", "error: invalid args `limit` for command `cmd`: command cmd missing required key limit"},
        {R"({"limit":0})", "u32", "0"},
        {R"({"limit":4294967295})", "u32", "4294967295"},
        {R"({"limit":-1})", "u32", "error: invalid args `limit` for command `cmd`: invalid value: integer `-1`, expected u32"},
        {R"({"limit":4294967296})", "u32", "error: invalid args `limit` for command `cmd`: invalid value: integer `4294967296`, expected u32"},
        {R"({"limit":1e3})", "u32", "error: invalid args `limit` for command `cmd`: invalid type: floating point `1000.0`, expected u32"},
        {R"({"limit":true})", "u32", "error: invalid args `limit` for command `cmd`: invalid type: boolean `true`, expected u32"},
        {R"({"limit":40})", "f64", "40.000000"},
        {R"({"limit":2.5})", "f64", "2.500000"},
        {R"({"limit":"40"})", "f64", "error: invalid args `limit` for command `cmd`: invalid type: string \"40\", expected f64"},
        {R"({"limit":"BTC"})", "text", "BTC"},
        {R"({"limit":7})", "text", "error: invalid args `limit` for command `cmd`: invalid type: integer `7`, expected a string"},
        {R"({"limit":[1]})", "text", "error: invalid args `limit` for command `cmd`: invalid type: sequence, expected a string"},
        {R"({"limit":false})", "bool", "0"},
        {R"({"limit":"true"})", "bool", "error: invalid args `limit` for command `cmd`: invalid type: string \"true\", expected a boolean"},
        {R"({"limit":null})", "any", "null"},
        {R"({"limit":{"a":1}})", "any", R"({"a":1})"},
        {R"({"other":1})", "any", "error: invalid args `limit` for command `cmd`: command cmd missing required key limit"},
        {R"(null)", "text", "error: invalid args `limit` for command `cmd`: command cmd missing required key limit"},
    };
    for (const auto& c : cases) {
        const Json args = Json::parse(c.args);
        const std::string kind = c.kind;
        std::string got;
        // A kind that matches none of these leaves the text empty, which differs from each
        // expected value, so a mistyped row fails.
        if (kind == "i64") got = outcome(args::integer64(args, "limit", "cmd"));
        if (kind == "u32") got = outcome(args::integer32(args, "limit", "cmd"));
        if (kind == "f64") got = outcome(args::number(args, "limit", "cmd"));
        if (kind == "text") got = outcome(args::text(args, "limit", "cmd"));
        if (kind == "bool") got = outcome(args::boolean(args, "limit", "cmd"));
        if (kind == "any") got = outcome(args::any(args, "limit", "cmd"));
        EXPECT_EQ(got, c.expected) << c.args << " as " << c.kind;
    }
}

}  // namespace
