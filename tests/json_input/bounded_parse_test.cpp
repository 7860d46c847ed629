/*
 * Runs a table of texts through the bounded reader and checks that each is either read whole,
 * giving the same value as a plain nlohmann parse, or refused with one exact message. Two builders
 * make input of a chosen depth, so the limit and one level past it are tried with both kinds of
 * bracket.
 */
#include "platform/json_input/bounded_parse.hpp"

#include <gtest/gtest.h>

namespace platform::json_input {
namespace {

std::string arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A depth of 2 gives {"a":{"a":1}}. The number in the middle adds no level, so the depth counts
// just the objects.
std::string objects(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += R"({"a":)";
    text += "1";
    text += std::string(depth, '}');
    return text;
}

// One whole value only: the reader must not stop early at a NUL byte (nlohmann's lexer takes
// one for the end of its input) and leave what follows unread.
TEST(BoundedParse, OneWholeValueNestedUpToTheLimit) {
    struct Case {
        const char* name;
        std::string text;
        const char* error;  // empty: read
    };
    // Texts with a NUL carry an explicit length, because a string built from the bare literal
    // would end at that byte: {"a":1} is 7 characters and the NUL makes 8. A text both too deep
    // and broken must report the depth.
    const Case cases[] = {
        {"arrays at the limit", arrays(kMaxDepth), ""},
        {"arrays one deeper", arrays(kMaxDepth + 1), "nested deeper than 64 levels"},
        {"objects at the limit", objects(kMaxDepth), ""},
        {"objects one deeper", objects(kMaxDepth + 1), "nested deeper than 64 levels"},
        {"mixed, 65,000 deep", "[" + objects(65'000) + "]", "nested deeper than 64 levels"},
        {"brackets inside a string do not nest", R"(["[[[[)" + std::string(100, '[') + R"("])", ""},
        {"a deep part that is also broken", arrays(100) + "]", "nested deeper than 64 levels"},
        {"not JSON", "{\"a\":}", "not JSON"},
        {"trailing text", "{} x", "not JSON"},
        {"empty", "", "not JSON"},
        {"white space after the value", "{\"a\":1} \t\r\n", ""},
        {"NUL then garbage", std::string("{\"a\":1}\0not json [[[", 20), "not JSON"},
        {"NUL after the value", std::string("{\"a\":1}\0", 8), "not JSON"},
        {"NUL inside a string", std::string("[\"a\0b\"]", 7), "not JSON"},
        {"NUL between white space", std::string("[1] \0 ", 6), "not JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_bounded(c.text);
        if (*c.error) {
            ASSERT_FALSE(parsed.ok());
            EXPECT_EQ(parsed.message(), c.error);
        } else {
            ASSERT_TRUE(parsed.ok()) << parsed.message();
            EXPECT_EQ(parsed->dump(), nlohmann::json::parse(c.text).dump());
        }
    }
}

}  // namespace
}  // namespace platform::json_input
