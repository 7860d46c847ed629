/*
 * Exercises reading a wallet's USDC balance at two levels. The first tests call the pure steps
 * directly: turning a 32-byte reply word into a double and building the call data. The rest drive
 * check_balance through a fixture that runs it against a fake RPC node, so a canned reply goes
 * through the client and the decoder and comes back as a value or an error text. Tests set the
 * node's reply first, then call check, then compare the message or the calls the node recorded.
 */
#include "app/wallet/balance_check.hpp"
#include "platform/text/clip.hpp"
#include "platform/text/utf8.hpp"
#include "tests/support/fake_rpc_node.hpp"
#include "tests/support/io_thread.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace tarnwell;
using namespace tarnwell::wallet;

namespace {

// Lays out a 32-byte big-endian word: low fills bytes 24 to 31, least significant byte last, and
// high_byte lands in byte 0. For 1'234'567, which is 0x12d687, bytes 29, 30 and 31 become 12, d6
// and 87.
std::vector<std::uint8_t> word(std::uint64_t low, std::uint8_t high_byte = 0) {
    std::vector<std::uint8_t> bytes(32, 0);
    bytes[0] = high_byte;
    for (int i = 0; i < 8; ++i) bytes[31 - i] = static_cast<std::uint8_t>(low >> (8 * i));
    return bytes;
}

TEST(BalanceCheck, DecodingTable) {
    const std::pair<std::vector<std::uint8_t>, double> balances[] = {
        {word(1'234'567), 1.234567},
        {word(0), 0.0},
        {word(UINT64_MAX), 18446744073709.551615},
        {{}, 0.0},  // no contract at the address
    };
    for (const auto& [bytes, balance] : balances) EXPECT_DOUBLE_EQ(*decode_balance(bytes), balance);
    // Doubles near 1.8e13 lie 1/256 apart, so .55 and .551615 both round to .55078125. This exact
    // comparison therefore holds, and is stricter than the few-ulp tolerance above.
    EXPECT_EQ(*decode_balance(word(UINT64_MAX)), 18446744073709.55);

    // Read as 0 or as its first word, each of these would show a balance the wallet does not hold.
    std::vector<std::uint8_t> two_to_64(32, 0);
    // Bytes 24 to 31 hold the low 64 bits, so a 1 in byte 23 is exactly 2^64, the smallest value
    // that no longer fits.
    two_to_64[23] = 1;
    // The first word alone would decode to a believable 2.5, so only a check of the total length
    // can refuse this reply.
    auto two_words = word(2'500'000);
    two_words.resize(64, 0xFF);
    const std::pair<std::vector<std::uint8_t>, std::string> refused[] = {
        {two_to_64, "balance beyond 64 bits: 0x" + std::string(46, '0') + "01" + std::string(16, '0')},
        {word(5, 0x01), "balance beyond 64 bits: 0x01"},
        {two_words, "JSON-RPC result is not one 32-byte word: 64 bytes"},
        {std::vector<std::uint8_t>(31, 0), "JSON-RPC result is not one 32-byte word: 31 bytes"},
    };
    for (const auto& [bytes, error] : refused) {
        const auto balance = decode_balance(bytes);
        ASSERT_FALSE(balance.ok()) << error;
        // Compared as a prefix because the word(5, 0x01) row lists just the first byte of the
        // quoted word.
        EXPECT_TRUE(balance.message().starts_with(error)) << balance.message();
    }
}

TEST(BalanceCheck, CallData) {
    std::array<std::uint8_t, 20> address{};
    address[0] = 0xAB;
    address[19] = 0xCD;
    // The layout is 4 selector bytes, 12 zero bytes of padding, then the 20 address bytes. Address
    // byte 0 therefore lands at 16 and byte 19 at 35.
    const auto data = balance_call_data(address);
    EXPECT_EQ(data[0], 0x70);
    EXPECT_EQ(data[3], 0x31);
    for (int i = 4; i < 16; ++i) EXPECT_EQ(data[i], 0) << i;
    EXPECT_EQ(data[16], 0xAB);
    EXPECT_EQ(data[35], 0xCD);
}

// GoogleTest builds a new fixture for each test, so the node starts without replies or recorded
// calls from another test. The call counts below depend on that.
class BalanceCheckRpc : public ::testing::Test {
protected:
    // An empty url selects the fake node. The contract address is zero except for its first and
    // last bytes, so a test can recognise it, in the right byte order, in the recorded call.
    platform::Result<double> check(const std::string& address, std::string url = "") {
        NetworkConfig config{url.empty() ? node.url() : url, {}};
        config.usdc_address[0] = 0xaf;
        config.usdc_address[19] = 0x31;
        platform::net::HttpOptions options;
        options.trust = node.trust();
        return io.run(check_balance(io.executor(), config, address, options));
    }

    test_support::IoThread io;
    test_support::FakeRpcNode node;
};

const std::string kWallet = "0x1111111111111111111111111111111111111111";

TEST_F(BalanceCheckRpc, SendsOneEthCallAtPending) {
    // 58 zeros and 6 digits make 64 hex digits, exactly one word.
    node.set_call_result("0x" + std::string(58, '0') + "12d687");  // 1,234,567
    const auto balance = check(kWallet);
    ASSERT_TRUE(balance.ok()) << balance.message();
    EXPECT_EQ(*balance, 1.234567);
    const auto calls = node.calls();
    // Fatal on purpose, since the lines below index calls[0].
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].to, "0xaf00000000000000000000000000000000000031");
    EXPECT_EQ(calls[0].input, "0x70a08231000000000000000000000000" + kWallet.substr(2));
    EXPECT_EQ(calls[0].block, "pending");
}

TEST_F(BalanceCheckRpc, EmptyReplyIsZero) {
    node.set_call_result("0x");
    // Passes the address without its 0x prefix, which is accepted as well. The reply "0x" carries
    // no bytes, the same empty input that DecodingTable expects to read as 0.
    EXPECT_EQ(*check(kWallet.substr(2)), 0.0);
}

TEST_F(BalanceCheckRpc, AResultOtherThanOneWordIsTheCommandsError) {
    // Two words, 0 and then 1. Taking just the first would report an empty wallet instead of an
    // error.
    node.set_call_result("0x" + std::string(64, '0') + std::string(62, '0') + "01");
    const auto result = check(kWallet);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), "RPC call failed: JSON-RPC result is not one 32-byte word: 64 bytes");
}

TEST_F(BalanceCheckRpc, ChecksComeBeforeAnyRequest) {
    // An upper-case 0X prefix, one digit too few, one too many, and nothing at all.
    const std::pair<std::string, std::string> cases[] = {
        {"0X1111111111111111111111111111111111111111", "invalid wallet address"},
        {"0x111111111111111111111111111111111111111", "invalid wallet address"},
        {"0x11111111111111111111111111111111111111111", "invalid wallet address"},
        {"", "invalid wallet address"},
    };
    for (const auto& [address, error] : cases) {
        const auto result = check(address);
        ASSERT_FALSE(result.ok()) << address;
        EXPECT_EQ(result.message(), error);
    }
    // The address is valid here, so the URL is the sole reason to fail. rfind with position 0
    // matches at the start only, making it a prefix test.
    const auto bad_url = check(kWallet, "not a url");
    ASSERT_FALSE(bad_url.ok());
    EXPECT_EQ(bad_url.message().rfind("bad rpc url: ", 0), 0u) << bad_url.message();
    // The address cases above used the node's own URL, so a request sent before validation would
    // have been recorded here.
    EXPECT_TRUE(node.calls().empty());
}

TEST_F(BalanceCheckRpc, FailuresCarryTheClientText) {
    node.set_call_error(-32000, "execution reverted");
    auto result = check(kWallet);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), "RPC call failed: JSON-RPC error -32000: execution reverted");

    // This URL bypasses the fake node, so the failure comes from connecting and not from a reply.
    // Its wording belongs to the transport, hence the prefix check.
    result = check(kWallet, "https://127.0.0.1:1/rpc");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message().rfind("RPC call failed: ", 0), 0u) << result.message();
}

// Replies a hostile or broken node could send: each is the command's own "RPC call failed"
// text, never a JSON type error thrown out of the reader or a conversion of 1e300.
TEST_F(BalanceCheckRpc, HostileRepliesAreTheCommandsOwnError) {
    // The brackets balance, so nesting depth is what gets this reply refused, and the error names
    // the whole reply rather than its error member.
    const std::string deep = std::string(65'000, '[') + std::string(65'000, ']');
    // The quoted error is the parsed value written out again, which is why 1e300 comes back as
    // 1e+300. The lowest 64-bit code is still accepted, and a missing message does not make the
    // error malformed.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"error":{"code":1e300,"message":"x"}})",
         R"(RPC call failed: malformed JSON-RPC error: {"code":1e+300,"message":"x"})"},
        {R"({"jsonrpc":"2.0","id":1,"error":"boom"})", R"(RPC call failed: malformed JSON-RPC error: "boom")"},
        {R"({"jsonrpc":"2.0","id":1,"error":5})", "RPC call failed: malformed JSON-RPC error: 5"},
        {R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":7}})",
         R"(RPC call failed: malformed JSON-RPC error: {"code":-32000,"message":7})"},
        {R"({"jsonrpc":"2.0","id":1,"error":{"code":-9223372036854775808}})",
         "RPC call failed: JSON-RPC error -9223372036854775808: "},
        {R"({"jsonrpc":"2.0","id":1,"error":)" + deep + "}", "RPC call failed: malformed JSON-RPC reply: {\"jsonrpc\""},
    };
    for (const auto& [body, expected] : cases) {
        // Shortened because the nested body is over 130,000 characters long.
        SCOPED_TRACE(body.substr(0, 60));
        node.set_raw_reply(body);
        const auto result = check(kWallet);
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.message().starts_with(expected)) << result.message().substr(0, 120);
    }
}

// A node's texts are quoted cut on a character boundary, at the length the exchange's are, so a
// 5,000-byte message gives a bounded command error that is still UTF-8.
TEST_F(BalanceCheckRpc, LongNodeTextsAreCutOnACharacterBoundary) {
    constexpr std::size_t kLimit = platform::text::kQuotedReplyLimit;
    const std::string e_acute = "\xC3\xA9";  // two bytes, straddling the cut below
    // Puts the two-byte character after `before` fill bytes and pads to 5,000. With before =
    // kLimit - 1 it occupies bytes kLimit - 1 and kLimit, so a cut at kLimit would split it and
    // the text must end one byte earlier. The limit has to stay well below 5,000, or resize would
    // trim the character itself.
    const auto straddling = [&](std::size_t before, char fill) {
        std::string text(before, fill);
        text += e_acute;
        text.resize(5000, fill);
        return text;
    };
    // The string code is what makes this error malformed. The limit counts from the start of the
    // quoted error, so the prefix length is subtracted from the fill below, and it must stay
    // shorter than the limit or the unsigned subtraction wraps.
    const std::string prefix = R"({"code":"x","message":")";
    struct Case {
        const char* name;
        std::optional<std::string> message;  // a well-formed error with this message, else `raw`
        std::string raw;
        std::string expected;
    };
    const Case cases[] = {  // a raw reply answers every later call: those cases come last
        {"error message", straddling(kLimit - 1, 'm'), "",
         "RPC call failed: JSON-RPC error -32000: " + std::string(kLimit - 1, 'm') + "..."},
        {"malformed error", std::nullopt,
         R"({"jsonrpc":"2.0","id":1,"error":)" + prefix + straddling(kLimit - 1 - prefix.size(), 'e') + "\"}}",
         "RPC call failed: malformed JSON-RPC error: " + prefix + std::string(kLimit - 1 - prefix.size(), 'e') + "..."},
        {"malformed reply", std::nullopt, straddling(kLimit - 1, 'r'),
         "RPC call failed: malformed JSON-RPC reply: " + std::string(kLimit - 1, 'r') + "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.message) node.set_call_error(-32000, *c.message);
        else node.set_raw_reply(c.raw);
        const auto result = check(kWallet);
        ASSERT_FALSE(result.ok());
        // Half of the two-byte character left at the cut would fail here.
        EXPECT_TRUE(platform::text::is_valid_utf8(result.message()));
        EXPECT_EQ(result.message(), c.expected) << result.message().size() << " bytes";
    }
}

}  // namespace
