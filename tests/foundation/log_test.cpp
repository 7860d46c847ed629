/*
 * Tests the logger through its two outputs: a Capture, which keeps records with their fields for
 * inspection, and the stdout writer, whose bytes are collected by stdout_of while a lambda runs.
 * The capture tests cover field texts, field order and enabled levels. The stdout tests cover the
 * line format, colour, the escaping and cutting of field values, and lines written from several
 * threads. Each stdout test installs the writer inside its lambda before it logs.
 */
#include "platform/log/capture.hpp"
#include "platform/log/log.hpp"
#include "tests/support/stdout_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace log = platform::log;
using test_support::stdout_of;

namespace {

TEST(Log, CaptureKeepsFieldsInOrderWithTheirTexts) {
    log::Capture capture;
    // One field of each value type: 101.0 keeps its decimal part, log::fixed rounds 1.23456 to two
    // places, and the integers and the bool are written as they read in code.
    log::info("brackwater::engine::dispatch", "warmup complete",
              {{"trades", 500}, {"price", 101.0}, {"pnl", log::fixed(1.23456, 2)}, {"coin", "BTC"},
               {"signal_only", false}, {"delta", -3}});
    const auto records = capture.with_message("warmup complete");
    ASSERT_EQ(records.size(), 1u);
    const auto& r = records[0];
    EXPECT_EQ(r.level, log::Level::Info);
    EXPECT_EQ(r.target, "brackwater::engine::dispatch");
    const std::vector<std::pair<std::string, std::string>> expected{
        {"trades", "500"}, {"price", "101.0"}, {"pnl", "1.23"},
        {"coin", "BTC"},   {"signal_only", "false"}, {"delta", "-3"}};
    // Comparing the whole vector checks the order of the fields as well as their texts.
    EXPECT_EQ(r.fields, expected);
}

TEST(Log, EnabledLevels) {
    EXPECT_FALSE(log::enabled(log::Level::Debug));
    {
        // A live capture switches Debug on. The inner block ends its life before the last check,
        // which shows that the level goes back to what it was.
        log::Capture capture;
        EXPECT_TRUE(log::enabled(log::Level::Debug));
        log::debug("t", "quiet detail");
        EXPECT_TRUE(capture.contains(log::Level::Debug, "quiet detail"));
    }
    EXPECT_FALSE(log::enabled(log::Level::Debug));
}

TEST(Log, StdoutLineFormatWithAndWithoutColour) {
    const auto plain = stdout_of([] {
        log::install_stdout(false);
        log::info("tarnwell_app", "opening database", {{"path", "/tmp/x.db"}});
        log::debug("tarnwell_app", "never written");
        log::warn("tarnwell_app", "candle warmup failed", {{"interval", "5m"}});
    });
    // The search starts at the Z that ends the timestamp, because the time itself differs from run
    // to run. INFO and WARN are padded to five characters, hence the two spaces.
    EXPECT_NE(plain.find("Z  INFO tarnwell_app: opening database path=/tmp/x.db\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("Z  WARN tarnwell_app: candle warmup failed interval=5m\n"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("never written"), std::string::npos);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos);

    const auto coloured = stdout_of([] {
        log::install_stdout(true);
        log::error("t", "boom");
    });
    EXPECT_NE(coloured.find("\x1b[31mERROR"), std::string::npos) << coloured;
    // Leaves the uncoloured writer installed, so the colour choice does not carry over to what
    // runs next in this process.
    log::install_stdout(false);
}

// A value from a peer or the page cannot start a line of its own, colour the terminal or fill
// the log: each call stays one line, with control characters escaped, backslashes doubled and
// long values cut.
TEST(Log, HostileFieldValuesAreWrittenEscapedOnOneLine) {
    const std::string long_value(10 * 1024, 'A');
    struct Case {
        const char* name;
        std::string value;
        // Each text ends with the second field and the line feed, which shows that the value did
        // not swallow or push aside what follows it.
        std::string written;  // the field as it must appear in the line
    };
    // The NUL row passes a length, since a C string would end at that byte, and the C1 row splits
    // its literal so that the hex escape does not take in the digits 31. In the last row 10240
    // bytes are cut to the first 256, followed by an ellipsis and the full size.
    const Case cases[] = {
        {"line feed", "BTC\n2026-01-01T00:00:00.000000Z ERROR forged: boom", "coin=BTC\\n2026-01-01T00:00:00.000000Z ERROR forged: boom end=1\n"},
        {"carriage return", "BTC\rERROR", "coin=BTC\\rERROR end=1\n"},
        {"escape sequence", "\x1b[31mBTC\x1b[0m", "coin=\\u001b[31mBTC\\u001b[0m end=1\n"},
        {"NUL", std::string("BT\0C", 4), "coin=BT\\u0000C end=1\n"},
        {"tab and delete", "B\tT\x7f", "coin=B\\tT\\u007f end=1\n"},
        {"C1 control and line separator", "\xc2\x9b" "31m\xe2\x80\xa8", "coin=\\u009b31m\\u2028 end=1\n"},
        {"bytes that are not UTF-8", "BTC\xff\xc3", "coin=BTC\\xff\\xc3 end=1\n"},
        {"text that is fine", "x\xc3\xa9:ABC \\ \"q\"", "coin=x\xc3\xa9:ABC \\\\ \"q\" end=1\n"},
        // The value's own backslashes are doubled, so written escapes read one way only.
        {"forged escapes", R"(BTC\n2026-01-01T00:00:00.000000Z ERROR forged: \x1b[31m)",
         R"(coin=BTC\\n2026-01-01T00:00:00.000000Z ERROR forged: \\x1b[31m end=1)" "\n"},
        {"newline beside the text of one", "a\n\\n", R"(coin=a\n\\n end=1)" "\n"},
        {"escaped-looking code points", R"(\u001b\u2028\xff)", R"(coin=\\u001b\\u2028\\xff end=1)" "\n"},
        {"trailing backslash", "C:\\", R"(coin=C:\\ end=1)" "\n"},
        {"quoted text with quotes", R"("Open \"Long\"")", R"(coin="Open \\"Long\\"" end=1)" "\n"},
        {"backslash beside UTF-8", "\\\xc3\xa9\\", "coin=\\\\\xc3\xa9\\\\ end=1\n"},
        {"10 kB", long_value, "coin=" + std::string(256, 'A') + "\xe2\x80\xa6(cut from 10240 bytes) end=1\n"},
    };
    for (const auto& c : cases) {
        const auto out = stdout_of([&] {
            log::install_stdout(false);
            log::warn("tarnwell_app", "unknown coin", {{"coin", c.value}, {"end", 1}});
        });
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.name;
        // The explicit length keeps the NUL in the set of forbidden bytes; without it the set
        // would end after the escape byte.
        EXPECT_EQ(out.find_first_of(std::string("\r\x1b\0", 3)), std::string::npos) << c.name;
        EXPECT_TRUE(out.ends_with(c.written)) << c.name << ": " << out;
    }
}

TEST(Log, ACutNeverSplitsACharacter) {
    // The two-byte character fills bytes 255 and 256 counted from zero, across the 256-byte limit.
    // The cut therefore moves back to 255 bytes, and the size reported is that of the whole value:
    // 255 + 2 + 100 = 357.
    const std::string value = std::string(255, 'a') + "\xc3\xa9" + std::string(100, 'b');
    const auto out = stdout_of([&] {
        log::install_stdout(false);
        log::info("t", "m", {{"v", value}});
    });
    EXPECT_TRUE(out.ends_with(" v=" + std::string(255, 'a') + "\xe2\x80\xa6(cut from 357 bytes)\n")) << out;
}

TEST(Log, ConcurrentWritersKeepWholeLines) {
    const auto out = stdout_of([] {
        log::install_stdout(false);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < 200; ++i) log::info("t", "line", {{"thread", t}, {"i", i}});
            });
        // Joining inside the lambda makes sure that the writes are finished before the collected
        // output is returned.
        for (auto& th : threads) th.join();
    });
    std::size_t lines = 0;
    for (std::size_t pos = 0; (pos = out.find('\n', pos)) != std::string::npos; ++pos) ++lines;
    // Four threads with 200 lines each.
    EXPECT_EQ(lines, 800u);
    // A whole line has an equals sign after the word thread. Two lines run into each other could
    // still leave the right number of line feeds, so the count alone is not enough.
    EXPECT_EQ(out.find("line threadline"), std::string::npos);
}

}  // namespace
