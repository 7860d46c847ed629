/*
 * Covers three steps of reading a .env file: parsing text into assignments and the numbers of
 * unparsable lines, deriving the base directory from the executable's path, and applying a file to
 * the environment overlay. The first two are tables of inputs and results. The last writes real
 * files to a folder made per test and checks what the environment lookup then returns.
 */
#include "app/dotenv/dotenv.hpp"
#include "platform/env/environment.hpp"
#include "platform/log/capture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

using tarnwell::dotenv::Assignment;
namespace dotenv = tarnwell::dotenv;

namespace {

TEST(Dotenv, LinesTable) {
    struct Case {
        std::string text;
        std::vector<Assignment> expected;
        std::vector<std::size_t> unparsable = {};
    };
    // Values lose surrounding spaces first and then the double quotes at both ends, so spaces
    // inside quotes survive and so does an inner quote. A byte order mark is dropped only at the
    // start of the text; on a later line it stays in the key. Blank and comment lines yield
    // nothing but still count: in the case that reports 3 and 6, the blank line is 2 and the note
    // is 4. The NUL cases pass a length because a plain literal would end at the NUL.
    const Case cases[] = {
        {"NTFY_TOPIC = \"alerts\"", {{"NTFY_TOPIC", "alerts"}}},
        {"#NTFY_TOPIC = \"alerts\"", {}},
        {"   # NTFY_TOPIC=alerts", {}},
        {"# a comment without an equals sign", {}},
        {"=alerts", {}, {1}},
        {"   =alerts", {}, {1}},
        {"NO_EQUALS_SIGN", {}, {1}},
        {"EMPTY=\"\"", {{"EMPTY", ""}}},
        {"SINGLE='alerts'", {{"SINGLE", "'alerts'"}}},
        {"COMMENT=alerts # urgent", {{"COMMENT", "alerts # urgent"}}},
        {"QUOTES=\"\"a \"b\"\"\"", {{"QUOTES", "a \"b"}}},
        {"INNER=\" spaced \"", {{"INNER", " spaced "}}},
        {"A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
        {"A=1\nA=2", {{"A", "1"}, {"A", "2"}}},
        {"\xEF\xBB\xBFKEY=v\nB=2", {{"KEY", "v"}, {"B", "2"}}},
        {"A=1\n\xEF\xBB\xBFKEY=v", {{"A", "1"}, {"\xEF\xBB\xBFKEY", "v"}}},
        {"\xC2\xA0KEY\xE3\x80\x80=\xE2\x80\x83value\xC2\x85", {{"KEY", "value"}}},
        {"KEY=a=b", {{"KEY", "a=b"}}},
        {std::string("NUL\0KEY=v\nOK=1", 14), {{"OK", "1"}}, {1}},
        {std::string("KEY=v\0x\nOK=1", 12), {{"OK", "1"}}, {1}},
        {"\n\n  \t\n\r\n", {}},
        {"A=1\n\nPRIVATE_KEY 0xabc\n# note\nB=2\n=x\n", {{"A", "1"}, {"B", "2"}}, {3, 6}},
        {"export KEY=v", {{"export KEY", "v"}}},
    };
    for (const auto& c : cases) {
        const auto parsed = dotenv::parse(c.text);
        EXPECT_EQ(parsed.assignments, c.expected) << c.text;
        EXPECT_EQ(parsed.unparsable_lines, c.unparsable) << c.text;
    }
}

// Only a whole path component named target followed by release or debug is stripped; mytarget or
// profiling leaves the executable's own directory.
TEST(Dotenv, BaseDirectoryRule) {
    const std::pair<const char*, const char*> cases[] = {
        {"/home/u/project/target/release/tarnwell", "/home/u/project"},
        {"/home/u/project/target/debug/tarnwell", "/home/u/project"},
        {"/home/u/project/mytarget/release/tarnwell", "/home/u/project/mytarget/release"},
        {"/home/u/project/target/profiling/tarnwell", "/home/u/project/target/profiling"},
        {"/opt/tarnwell/tarnwell", "/opt/tarnwell"},
    };
    for (const auto& [exe, base] : cases) EXPECT_EQ(dotenv::base_directory_of(exe), base) << exe;
}

class DotenvFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("tarnwell-dotenv-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Binary mode keeps bytes and line ends as given, and the temporary stream closes at the end
    // of the statement, so the file is complete before it is read.
    void write(const std::string& text) { std::ofstream(dir_ / ".env", std::ios::binary) << text; }

    std::filesystem::path dir_;
};

TEST_F(DotenvFile, AppliesIntoTheOverlayOnly) {
    write("TARNWELL_DOTENV_T1=first\nTARNWELL_DOTENV_T1=second\n");
    dotenv::apply_file(dir_);
    // The later assignment wins in the overlay, while the real process environment stays
    // untouched.
    EXPECT_EQ(platform::env::get("TARNWELL_DOTENV_T1"), "second");
    EXPECT_EQ(std::getenv("TARNWELL_DOTENV_T1"), nullptr);
}

TEST_F(DotenvFile, AByteOrderMarkIsSkippedAndAnUnparsableLineWarnsWithItsNumberOnly) {
    platform::log::Capture capture;
    write("\xEF\xBB\xBFTARNWELL_DOTENV_T3=first\r\nPRIVATE_KEY 0xsecret\r\nTARNWELL_DOTENV_T4=second\r\n");
    dotenv::apply_file(dir_);
    EXPECT_EQ(platform::env::get("TARNWELL_DOTENV_T3"), "first");
    EXPECT_EQ(platform::env::get("TARNWELL_DOTENV_T4"), "second");
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, platform::log::Level::Warn);
    EXPECT_EQ(records[0].message, "ignoring a .env line that does not parse");
    // The record carries the line number and not the text, so the content of a broken line does
    // not reach the log.
    EXPECT_EQ(records[0].fields, (std::vector<std::pair<std::string, std::string>>{{"line", "2"}}));
}

TEST_F(DotenvFile, NotUtf8OrMissingIsSkipped) {
    write("TARNWELL_DOTENV_T2=ok\nBAD=\xFF\xFE\n");
    dotenv::apply_file(dir_);
    // One invalid byte sequence drops the whole file, even the good line before it.
    EXPECT_FALSE(platform::env::get("TARNWELL_DOTENV_T2").has_value());
    // No expectation follows: the test passes if a missing directory does not throw.
    dotenv::apply_file(dir_ / "missing");
}

}  // namespace
