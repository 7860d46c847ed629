/*
 * Checks how a raw HTTP reply becomes a result or an error text, without any network.
 * classify_exchange_reply comes first and turns away HTTP failures, "err" replies and malformed
 * bodies; what it accepts goes to order_statuses or cancel_outcome, depending on the action sent.
 * Those two differ in strictness: order statuses are checked field by field, while a cancel is
 * judged by its response type alone. Quoted reply text is held to kMaxQuotedBody throughout.
 */
#include "platform/exchange_client/exchange_reply.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platform::exchange_client {
namespace {

using ::testing::HasSubstr;

net::HttpResponse reply(unsigned status, std::string body) { return {status, std::move(body), {}}; }

// The HTTP status is judged before the body, so the 429 reply is quoted as it stands although its
// body is valid JSON. An "err" text is passed on bare, while a reply of the wrong shape gets the
// "malformed" prefix.
TEST(ExchangeReply, ErrorTexts) {
    struct Case {
        const char* name;
        net::HttpResponse reply;
        std::string expected;
    };
    const Case cases[] = {
        {"HTTP status", reply(500, "internal"), "HTTP 500 body=internal"},
        {"HTTP 429 with JSON body", reply(429, R"({"error":"rate"})"), R"(HTTP 429 body={"error":"rate"})"},
        {"exchange err", reply(200, R"({"status":"err","response":"User or API Wallet 0xab does not exist."})"),
         "User or API Wallet 0xab does not exist."},
        {"not JSON", reply(200, "<html>"), "malformed exchange reply: <html>"},
        {"no status", reply(200, R"({"response":{}})"), R"(malformed exchange reply: {"response":{}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto classified = classify_exchange_reply(c.reply);
        ASSERT_FALSE(classified.ok());
        EXPECT_EQ(classified.message(), c.expected);
    }
}

TEST(ExchangeReply, QuotedBodyIsCappedOnACharacterBoundary) {
    // One byte short of the cap, so the first byte of the next character is the last that fits.
    // Cutting there would leave half a character, so the cut falls back to kMaxQuotedBody - 1
    // bytes.
    std::string body(kMaxQuotedBody - 1, 'x');
    body += "\xC3\xA9";  // a two-byte character straddling the cap
    body += std::string(1000, 'y');
    const auto text = http_status_error(502, body);
    EXPECT_EQ(text, "HTTP 502 body=" + std::string(kMaxQuotedBody - 1, 'x') + "...");
    EXPECT_EQ(http_status_error(404, "short"), "HTTP 404 body=short");
}

// Every text of a reply is quoted cut like an HTTP error body, on a character boundary: an "err"
// reply's text or value, and an order status's error text.
TEST(ExchangeReply, EveryReplyTextIsCutAtTheSameLimit) {
    std::string long_text(kMaxQuotedBody - 1, 'x');
    long_text += "\xC3\xA9";  // a two-byte character straddling the cap
    long_text += std::string(600, 'y');
    const std::string cut = std::string(kMaxQuotedBody - 1, 'x') + "...";
    // An "err" response that is not a string is quoted as compact JSON. The bracket and quote in
    // front use two bytes, leaving room for kMaxQuotedBody - 2 of the x's; the cap then falls
    // between whole characters, and substr(1) drops the one x too many.
    const std::tuple<const char*, std::string, std::string> errors[] = {
        {"err text", R"({"status":"err","response":")" + long_text + R"("})", cut},
        {"err value", R"({"status":"err","response":[")" + long_text + R"("]})", "[\"" + cut.substr(1)},
    };
    for (const auto& [name, body, expected] : errors) {
        const auto classified = classify_exchange_reply(reply(200, body));
        ASSERT_FALSE(classified.ok()) << name;
        EXPECT_EQ(classified.message(), expected) << name;
    }
    // Here the long text belongs to a single order, so the reply as a whole is still accepted and
    // the cut shows in that order's status.
    const auto classified = classify_exchange_reply(reply(
        200, R"({"status":"ok","response":{"type":"order","data":{"statuses":[{"error":")" + long_text + R"("}]}}})"));
    ASSERT_TRUE(classified.ok());
    const auto statuses = order_statuses(*classified);
    ASSERT_TRUE(statuses.ok());
    EXPECT_EQ(statuses->at(0).error, cut);
}

// Statuses keep the order of the reply, which lets a caller match them to its orders by position.
// An entry is either an object whose key names the kind or a bare string such as "success".
TEST(ExchangeReply, OrderStatusesInOrder) {
    auto classified = classify_exchange_reply(reply(
        200,
        R"({"status":"ok","response":{"type":"order","data":{"statuses":[)"
        R"({"resting":{"oid":77738308,"cloid":"0x05000000000000000000000000000000"}},)"
        R"({"filled":{"totalSz":"0.02","avgPx":"1891.4","oid":77747314}},)"
        R"({"error":"Order could not immediately match against any resting orders. asset=4"},"success"]}}})"));
    ASSERT_TRUE(classified.ok()) << classified.message();
    auto statuses = order_statuses(*classified);
    ASSERT_TRUE(statuses.ok()) << statuses.message();
    ASSERT_EQ(statuses->size(), 4u);
    EXPECT_EQ((*statuses)[0].kind, OrderStatus::Kind::Resting);
    EXPECT_EQ((*statuses)[0].oid, 77738308u);
    EXPECT_EQ((*statuses)[0].cloid, "0x05000000000000000000000000000000");
    EXPECT_EQ((*statuses)[1].kind, OrderStatus::Kind::Filled);
    EXPECT_EQ((*statuses)[1].total_sz, "0.02");
    EXPECT_EQ((*statuses)[1].avg_px, "1891.4");
    EXPECT_EQ((*statuses)[2].kind, OrderStatus::Kind::Error);
    EXPECT_THAT((*statuses)[2].error, HasSubstr("could not immediately match"));
    EXPECT_EQ((*statuses)[3].kind, OrderStatus::Kind::Success);
    // Texts are shown in quotes and the order id without them, the fields in a fixed order that
    // differs from the reply's.
    EXPECT_EQ((*statuses)[1].debug_text(), R"(Filled { total_sz: "0.02", avg_px: "1891.4", oid: 77747314 })");
}

// Replies an attacker on the path (or a faulty exchange) could send: refused with the field
// named, never converted by a cast or walked by recursion.
TEST(ExchangeReply, HostileRepliesAreRefused) {
    // Wraps one status in an otherwise valid reply, so that classification passes and the refusal
    // has to come from order_statuses.
    const auto order = [](std::string status) {
        return reply(200, R"({"status":"ok","response":{"type":"order","data":{"statuses":[)" + status + "]}}}");
    };
    const std::string deep = std::string(65'000, '[') + std::string(65'000, ']');
    struct Case {
        const char* name;
        net::HttpResponse reply;
        // A prefix is enough, since long replies are cut and a few cases leave out the quoted
        // part.
        std::string expected_start;
    };
    // The first case shows that a bad status is printed again from its parsed value: 1e300 comes
    // back as 1e+300. A malformed reply is quoted from the received text instead.
    // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer can hold.
    const Case cases[] = {
        {"oid 1e300", order(R"({"resting":{"oid":1e300}})"),
         R"(malformed order status: oid is not an unsigned 64-bit integer: {"resting":{"oid":1e+300}})"},
        {"oid -1", order(R"({"filled":{"totalSz":"1","avgPx":"2","oid":-1}})"),
         "malformed order status: oid is not an unsigned 64-bit integer: "},
        {"oid 2.5", order(R"({"resting":{"oid":2.5}})"), "malformed order status: oid is not an unsigned 64-bit integer: "},
        {"oid past 64 bits", order(R"({"resting":{"oid":18446744073709551616}})"),
         "malformed order status: oid is not an unsigned 64-bit integer: "},
        {"oid as text", order(R"({"resting":{"oid":"7"}})"), "malformed order status: oid is not an unsigned 64-bit integer: "},
        {"err nested 65,000 deep", reply(200, R"({"status":"err","response":)" + deep + "}"),
         R"(malformed exchange reply: {"status":"err","response":[[[[)"},
        {"ok nested 65,000 deep", reply(200, R"({"status":"ok","response":{"type":"order","data":)" + deep + "}}"),
         R"(malformed exchange reply: {"status":"ok")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays in place if both steps accept the reply, so a failing check prints "accepted"
        // instead of an empty text.
        std::string error = "accepted";
        if (auto classified = classify_exchange_reply(c.reply); !classified) {
            error = classified.message();
        } else if (auto statuses = order_statuses(*classified); !statuses) {
            error = statuses.message();
        }
        EXPECT_TRUE(error.starts_with(c.expected_start)) << error;
    }

    // The largest 64-bit value, 2^64 - 1, must come through exactly; a detour through double would
    // round it.
    auto largest = classify_exchange_reply(order(R"({"resting":{"oid":18446744073709551615}})"));
    ASSERT_TRUE(largest.ok());
    EXPECT_EQ(order_statuses(*largest)->at(0).oid, 18446744073709551615u);
    // 64 levels are still a reply; the 65th is one too many.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The outer object counts as a level too: 63 brackets make 64 levels and pass, while 64
    // brackets make 65 and are refused.
    EXPECT_EQ(classify_exchange_reply(reply(200, R"({"status":"err","response":)" + nested(63) + "}")).message(),
              nested(63));
    EXPECT_TRUE(classify_exchange_reply(reply(200, R"({"status":"err","response":)" + nested(64) + "}"))
                    .message()
                    .starts_with("malformed exchange reply: "));
}

// The response type decides, not the shape of the data: this cancel reply holds a status list that
// would be readable as order statuses. The message prints the type with its data, or the type
// alone when there is none, as for Default.
TEST(ExchangeReply, AnotherResponseTypeIsUnexpected) {
    auto cancel = classify_exchange_reply(
        reply(200, R"({"status":"ok","response":{"type":"cancel","data":{"statuses":[{"error":"Order was never placed"}]}}})"));
    ASSERT_TRUE(cancel.ok());
    auto as_order = order_statuses(*cancel);
    ASSERT_FALSE(as_order.ok());
    EXPECT_EQ(as_order.message(),
              R"(unexpected response type: Cancel { data: {"statuses":[{"error":"Order was never placed"}]} })");

    auto plain = classify_exchange_reply(reply(200, R"({"status":"ok","response":{"type":"default"}})"));
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(cancel_outcome(*plain).message(), "unexpected response type: Default");
}

// cancel_outcome looks no further than the response type. Unknown words, a text order id that
// order_statuses would refuse, a statuses object in place of a list and missing data all pass, so
// success here means that the exchange answered, not that an order was cancelled.
TEST(ExchangeReply, AnyCancelReplyIsSuccessWhateverItsStatuses) {
    const char* const bodies[] = {
        R"({"status":"ok","response":{"type":"cancel","data":{"statuses":[{"error":"Order was never placed"}]}}})",
        R"({"status":"ok","response":{"type":"cancel","data":{"statuses":["waitingForFill"]}}})",
        R"({"status":"ok","response":{"type":"cancel","data":{"statuses":[{"resting":{"oid":"x"}}, 7]}}})",
        R"({"status":"ok","response":{"type":"cancel","data":{"statuses":{}}}})",
        R"({"status":"ok","response":{"type":"cancel","data":{}}})",
        R"({"status":"ok","response":{"type":"cancel"}})",
    };
    for (const char* body : bodies) {
        auto classified = classify_exchange_reply(reply(200, body));
        ASSERT_TRUE(classified.ok()) << body;
        auto outcome = cancel_outcome(*classified);
        // The message is read only on failure, because a successful outcome has none to give.
        EXPECT_TRUE(outcome.ok()) << body << ": " << (outcome.ok() ? "" : outcome.message());
    }
}

}  // namespace
}  // namespace platform::exchange_client
