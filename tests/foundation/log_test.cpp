#include "platform/log/capture.hpp"
#include "platform/log/log.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace log = platform::log;

namespace {

TEST(Log, CaptureKeepsFieldsInOrderWithTheirTexts) {
    log::Capture capture;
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
    EXPECT_EQ(r.fields, expected);
}

TEST(Log, EnabledLevels) {
    EXPECT_FALSE(log::enabled(log::Level::Debug));
    {
        log::Capture capture;
        EXPECT_TRUE(log::enabled(log::Level::Debug));
        log::debug("t", "quiet detail");
        EXPECT_TRUE(capture.contains(log::Level::Debug, "quiet detail"));
    }
    EXPECT_FALSE(log::enabled(log::Level::Debug));
}

// Runs `body` with standard output redirected into a pipe and returns what it wrote.
template <typename Body>
std::string stdout_of(Body body) {
    std::fflush(stdout);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const int saved = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    body();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    return out;
}

TEST(Log, StdoutLineFormatWithAndWithoutColour) {
    const auto plain = stdout_of([] {
        log::install_stdout(false);
        log::info("tarnwell_app", "opening database", {{"path", "/tmp/x.db"}});
        log::debug("tarnwell_app", "never written");
        log::warn("tarnwell_app", "candle warmup failed", {{"interval", "5m"}});
    });
    EXPECT_NE(plain.find("Z  INFO tarnwell_app: opening database path=/tmp/x.db\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("Z  WARN tarnwell_app: candle warmup failed interval=5m\n"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("never written"), std::string::npos);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos);

    const auto coloured = stdout_of([] {
        log::install_stdout(true);
        log::error("t", "boom");
    });
    EXPECT_NE(coloured.find("\x1b[31mERROR"), std::string::npos) << coloured;
    log::install_stdout(false);
}

TEST(Log, ConcurrentWritersKeepWholeLines) {
    const auto out = stdout_of([] {
        log::install_stdout(false);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < 200; ++i) log::info("t", "line", {{"thread", t}, {"i", i}});
            });
        for (auto& th : threads) th.join();
    });
    std::size_t lines = 0;
    for (std::size_t pos = 0; (pos = out.find('\n', pos)) != std::string::npos; ++pos) ++lines;
    EXPECT_EQ(lines, 800u);
    EXPECT_EQ(out.find("line threadline"), std::string::npos);
}

}  // namespace
