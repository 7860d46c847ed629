// The headless reply lines: whatever a command answers, each reply is one line of its own.

#include "app/main/headless.hpp"
#include "platform/log/log.hpp"
#include "platform/shell/app_settings.hpp"
#include "platform/shell/headless_shell.hpp"
#include "tests/support/stdout_capture.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using platform::shell::CommandOutcome;

// Answers each command with the outcome set for it, as JSON text the way the database's
// readers hand it over, or as a value the way the other commands do.
class Replies : public ::testing::Test {
protected:
    Replies() : shell(make_config()) { shell.start(); }

    platform::shell::ShellConfig make_config() {
        auto settings = platform::shell::application_settings();
        EXPECT_TRUE(settings.ok());
        platform::shell::ShellConfig config;
        config.settings = std::move(*settings);
        config.dispatcher = [this](platform::shell::Invocation& call) {
            if (const auto value = values.find(call.command); value != values.end()) {
                call.responder.resolve(value->second);
                return true;
            }
            const auto outcome = outcomes.find(call.command);
            if (outcome == outcomes.end()) return false;
            if (outcome->second.ok) call.responder.resolve_json_text(outcome->second.body);
            else call.responder.reject(outcome->second.body);
            return true;
        };
        return config;
    }

    // What serve_lines writes for one request of `command`.
    std::string reply_to(const std::string& command) {
        std::istringstream in(R"({"command":")" + command + "\"}\n");
        std::string out;
        tarnwell::app_main::serve_lines(shell, in, [&](std::string_view line) { (out += line) += '\n'; });
        return out;
    }

    std::map<std::string, CommandOutcome> outcomes;
    std::map<std::string, nlohmann::json> values;
    platform::shell::HeadlessShell shell;
};

// A byte sequence a terminal or a line reader would act on: a line break of any kind, ESC and
// the other controls, or bytes that are not UTF-8.
std::string first_unsafe(const std::string& line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c == 0x7F) return "control " + std::to_string(c) + " at " + std::to_string(i);
        if (c == 0xC2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) <= 0x9F)
            return "C1 control at " + std::to_string(i);
        if (line.compare(i, 3, "\xe2\x80\xa8") == 0 || line.compare(i, 3, "\xe2\x80\xa9") == 0)
            return "line or paragraph separator at " + std::to_string(i);
        if (c == 0xFF) return "byte 0xff at " + std::to_string(i);
    }
    return {};
}

// The reply as one line: exactly one line feed, at its end, and nothing unsafe before it.
void expect_one_safe_line(const std::string& reply, const std::string& name) {
    ASSERT_TRUE(reply.ends_with('\n')) << name << ": " << reply;
    EXPECT_EQ(reply.find('\n'), reply.size() - 1) << name << ": " << reply;
    EXPECT_EQ(first_unsafe(reply.substr(0, reply.size() - 1)), "") << name << ": " << reply;
}

TEST_F(Replies, AnErrorTextIsWrittenEscapedOnOneLine) {
    const std::string long_text(2000, 'e');
    struct Case {
        const char* name;
        std::string error;
        std::string written;
    };
    const Case cases[] = {
        {"a peer's body with a forged log line",
         "failed to start engine: HTTP 500 body=down\n2026-01-01T00:00:00.000000Z ERROR forged: \x1b[31mboom",
         "reply: error failed to start engine: HTTP 500 body=down\\n2026-01-01T00:00:00.000000Z ERROR forged: "
         "\\u001b[31mboom\n"},
        {"carriage return, tab, NUL and delete", std::string("a\rb\tc\0d\x7f", 8), "reply: error a\\rb\\tc\\u0000d\\u007f\n"},
        {"C1 control and separators", "x\xc2\x85y\xe2\x80\xa8z\xe2\x80\xa9", "reply: error x\\u0085y\\u2028z\\u2029\n"},
        {"bytes that are not UTF-8", "BTC\xff\xc3", "reply: error BTC\\xff\\xc3\n"},
        {"text that is fine", "coin 'x\xc3\xa9' not found", "reply: error coin 'x\xc3\xa9' not found\n"},
        {"text that looks like an escape", "path C:\\new\\u001b", "reply: error path C:\\\\new\\\\u001b\n"},
        {"long text, kept whole", long_text, "reply: error " + long_text + "\n"},
    };
    for (const auto& c : cases) {
        outcomes["fails"] = {false, c.error};
        const std::string reply = reply_to("fails");
        expect_one_safe_line(reply, c.name);
        EXPECT_EQ(reply, c.written) << c.name;
    }
}

TEST_F(Replies, AnOkReplyIsOneLineOfTheSameJson) {
    struct Case {
        const char* name;
        std::string body;          // the JSON text the command answers with
        nlohmann::json parsed;     // what the reply's JSON must read as
    };
    const Case cases[] = {
        {"separators, C1 and delete in a string",
         "{\"note\":\"a\xe2\x80\xa8" "b\xe2\x80\xa9" "c\xc2\x85" "d\x7f\"}", {{"note", "a\u2028b\u2029c\u0085d\x7f"}}},
        {"bytes that are not UTF-8 in a string", "[\"x\xffy\",\"\xc3\"]", {"x\ufffdy", "\ufffd"}},
        {"escapes kept as they are", R"({"q":"\"\\\n\u001b","r":1})", {{"q", "\"\\\n\x1b"}, {"r", 1}}},
        {"line breaks between tokens", "{\"a\":\r\n[1,\n2]}", {{"a", {1, 2}}}},
    };
    for (const auto& c : cases) {
        outcomes["answers"] = {true, c.body};
        const std::string reply = reply_to("answers");
        expect_one_safe_line(reply, c.name);
        ASSERT_TRUE(reply.starts_with("reply: ok ")) << c.name << ": " << reply;
        const std::string json = reply.substr(10, reply.size() - 11);
        ASSERT_TRUE(nlohmann::json::accept(json)) << c.name << ": " << json;
        EXPECT_EQ(nlohmann::json::parse(json), c.parsed) << c.name << ": " << json;
    }

    // A value the command builds is written as it always was when nothing in it needs escaping.
    values["status"] = nlohmann::json{{"running", false}, {"coin", "x\xc3\xa9 \\ \"q\""}};
    EXPECT_EQ(reply_to("status"), "reply: ok {\"coin\":\"x\xc3\xa9 \\\\ \\\"q\\\"\",\"running\":false}\n");
    values["status"] = nlohmann::json{{"coin", "B\u2028T\nC\x1b"}};
    const std::string reply = reply_to("status");
    expect_one_safe_line(reply, "a built value");
    EXPECT_EQ(nlohmann::json::parse(reply.substr(10)), values["status"]) << reply;
}

// Log lines from other threads while replies go out: no line holds parts of both.
TEST_F(Replies, LogLinesFromOtherThreadsNeverLandInsideAReply) {
    constexpr int kRequests = 400;
    constexpr int kLoggers = 3;
    constexpr int kLogLines = 1500;
    values["generate_wallet"] = nlohmann::json{{"address", "0x" + std::string(40, 'a')}, {"note", std::string(300, 'n')}};
    std::string requests;
    for (int i = 0; i < kRequests; ++i) requests += R"({"command":"generate_wallet"})" "\n";

    const std::string out = test_support::stdout_of([&] {
        platform::log::install_stdout(false);
        std::vector<std::thread> loggers;
        for (int t = 0; t < kLoggers; ++t) {
            loggers.emplace_back([t] {
                for (int i = 0; i < kLogLines; ++i) platform::log::info("t", "busy", {{"thread", t}, {"i", i}});
            });
        }
        std::istringstream in(requests);
        tarnwell::app_main::serve_lines(shell, in, platform::log::write_stdout_line);
        for (auto& logger : loggers) logger.join();
    });

    int replies = 0;
    int log_lines = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("reply: ")) {
            ++replies;
            ASSERT_TRUE(line.starts_with("reply: ok ")) << line;
            ASSERT_TRUE(nlohmann::json::accept(line.substr(10))) << line;
            EXPECT_EQ(nlohmann::json::parse(line.substr(10)), values["generate_wallet"]) << line;
        } else {
            ++log_lines;
            ASSERT_NE(line.find("  INFO t: busy thread="), std::string::npos) << line;
            ASSERT_EQ(line.find("reply"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(replies, kRequests);
    EXPECT_EQ(log_lines, kLoggers * kLogLines);
}

}  // namespace
