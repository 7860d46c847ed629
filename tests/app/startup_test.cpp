/*
 * Starts the real executable as a child process and checks what shows from outside: reply lines,
 * log lines, exit codes, file modes and the store files on disk. The fixture gives each test its
 * own folder, environment and fake exchange; a test edits the environment map first and then
 * starts the child, since later edits would not reach it. Commands go in as JSON lines on standard
 * input and replies are read in the order sent. A test that inspects the store itself opens it
 * after the child has ended, because the store admits one process at a time.
 */
#include "app/db/database.hpp"
#include "app/main/data_location.hpp"
#include "tests/app/window_close.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/fake_exchange.hpp"
#include "tests/support/test_ca.hpp"
#include "tests/support/virtual_display.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <cstdio>
#include <iterator>

#include <unistd.h>

using test_support::ChildProcess;

namespace {

// A non-empty first argument wins, then the home folder with .local/share added, then the working
// directory. An empty text counts as unset: {"", "/home/u"} gives /home/u/.local/share, and an
// unset first argument with an empty home gives ".".
TEST(DataLocation, BaseFolderRule) {
    using tarnwell::app_main::data_base;
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::filesystem::path base;
    };
    const Case cases[] = {
        {"/data", "/home/u", "/data"},
        {"", "/home/u", "/home/u/.local/share"},
        {std::nullopt, "/home/u", "/home/u/.local/share"},
        {std::nullopt, "", "."},
        {std::nullopt, std::nullopt, "."},
    };
    for (const Case& c : cases) EXPECT_EQ(data_base(c.xdg, c.home), c.base);
    // The path is put in double quotes, with a backslash before each inner backslash and quote,
    // while the space stays as it is: c\d"e comes out as c\\d\"e. The log line that names the
    // database shows its path in quotes too.
    EXPECT_EQ(tarnwell::app_main::debug_path("/a b/c\\d\"e"), R"("/a b/c\\d\"e")");
}

// The tarnwell executable in headless mode, with its own environment, against a fake exchange.
class Executable : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep test programs that run at the same time out of
        // each other's folders. Clearing the folder first covers a reused process id whose earlier
        // run did not reach TearDown.
        dir_ = std::filesystem::temp_directory_path() /
               ("tarnwell-startup-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        // Both networks lead to the same fake exchange, so a child that switches network still
        // finds it. The other services point at port 1 of the loopback address, so requests to
        // them stay on this machine.
        const nlohmann::json endpoints{{"exchange_mainnet_http", exchange.http_base()},
                                       {"exchange_mainnet_ws", exchange.ws_url()},
                                       {"exchange_testnet_http", exchange.http_base()},
                                       {"exchange_testnet_ws", exchange.ws_url()},
                                       {"rpc_mainnet", "https://127.0.0.1:1/rpc"},
                                       {"rpc_testnet", "https://127.0.0.1:1/rpc"},
                                       {"ntfy_base", "https://127.0.0.1:1"}};
        std::ofstream(dir_ / "endpoints.json") << endpoints.dump();
        // Home, data and config folders all lie under dir_, so TearDown removes what the child
        // writes there. SSL_CERT_FILE names the test CA's file for the connections to the fake
        // exchange, and NO_COLOR keeps colour codes out of the log lines that tests search.
        environment = {{"HOME", (dir_ / "home").string()},
                       {"XDG_DATA_HOME", (dir_ / "data").string()},
                       {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                       {"TARNWELL_ENDPOINTS", (dir_ / "endpoints.json").string()},
                       {"SSL_CERT_FILE", test_support::TestCa::shared().ca_file()},
                       {"NO_COLOR", "1"}};
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The environment is a parameter so that a test can pass a changed copy and leave the
    // fixture's map alone. dir_ is the child's working directory, which decides where the store
    // goes when no data folder is set. Error output is kept apart so that start failures can be
    // compared from their first character.
    std::unique_ptr<ChildProcess> run(const std::map<std::string, std::string>& env) {
        const test_support::ChildOptions options{.directory = dir_, .merge_error_output = false};
        return std::make_unique<ChildProcess>(TARNWELL_EXECUTABLE, std::vector<std::string>{"--headless"}, env,
                                              options);
    }

    // Reads until no line comes for 200 ms, then returns everything the child has printed,
    // including lines that earlier reads passed over while looking for a reply. Call it once the
    // child has ended: a running child that is silent for 200 ms looks the same as one that has
    // finished.
    std::vector<std::string> output_lines(ChildProcess& child) {
        while (child.read_line(std::chrono::milliseconds(200))) {
        }
        return child.lines();
    }

    // One run that writes a setting, then ends as a closed window does; its output lines.
    std::vector<std::string> run_saving_master_address() {
        auto child = run(environment);
        child->write_line(R"({"command":"save_master_address","args":{"address":"0xabc"}})");
        // Waiting for the reply before closing the input makes sure the setting was handled before
        // the end begins.
        EXPECT_EQ(child->read_line_starting("reply: "), "ok null");
        child->close_input();
        EXPECT_EQ(child->wait(), 0);
        return output_lines(*child);
    }

    // gtest builds a new fixture object for each test, so replies, subscriptions and session
    // counts start afresh. It exists before SetUp runs, which needs its URLs for endpoints.json.
    test_support::FakeExchange exchange;
    std::filesystem::path dir_;
    std::map<std::string, std::string> environment;
};

// One child serves the whole sequence, so later steps rest on earlier ones: each refused request
// must leave it able to answer the next, and the switch to the testnet is what leads to the second
// market session counted further down.
TEST_F(Executable, AnswersCommandsOverTheHeadlessShell) {
    auto child = run(environment);
    child->write_line(R"({"command":"get_status","args":{}})");
    EXPECT_EQ(child->read_line_starting("reply: "), R"(ok {"running":false,"signal_only":false,"coin":"","uptime_secs":0})");
    child->write_line(R"({"command":"get_mid_prices"})");
    EXPECT_EQ(child->read_line_starting("reply: "), "ok {}");
    // Command names are matched exactly, without trimming. The two spaces before "not found" are
    // the name's own trailing space and the message's.
    child->write_line(R"({"command":"get_status ","args":{}})");
    EXPECT_EQ(child->read_line_starting("reply: "), "error Command get_status  not found");
    // A fractional limit is refused instead of rounded, and the error names both the argument and
    // the command.
    child->write_line(R"({"command":"get_trade_log","args":{"limit":2.5}})");
    EXPECT_EQ(child->read_line_starting("reply: "),
              "error invalid args `limit` for command `get_trade_log`: invalid type: floating point `2.5`, expected i64");
    // Arguments nested 100,000 deep used to overflow the stack when the command copied them.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    // The brackets balance, so the text is well-formed JSON and its depth is the reason for the
    // refusal. The config sent next is also nested, but a few levels deep, and is accepted; its
    // reply also shows that the process survived this one.
    child->write_line(R"({"command":"update_config","args":{"config":)" + deep + "}}");
    EXPECT_EQ(child->read_line_starting("reply: "), "error malformed request");
    child->write_line(R"({"command":"update_config","args":{"config":[[{"a":[1]}]]}})");
    EXPECT_EQ(child->read_line_starting("reply: "), "ok null");
    child->write_line(R"({"command":"set_network","args":{"network":"TESTNET"}})");
    EXPECT_EQ(child->read_line_starting("reply: "), "ok null");

    // The market feed runs from the start: its prices reach the mid-price command (after the
    // switch, on the testnet connection that the first message after it leads to).
    ASSERT_TRUE(test_support::eventually([&] { return exchange.subscriptions().size() == 1; }));
    std::string mids;
    // The push is repeated in each round because prices sent before the new connection has
    // subscribed would be lost. A missing reply becomes an empty text, which ends the polling and
    // then fails the comparison of mids below.
    ASSERT_TRUE(test_support::eventually([&] {
        exchange.push("allMids", {{"mids", {{"BTC", "97000.5"}}}});
        child->write_line(R"({"command":"get_mid_prices"})");
        mids = child->read_line_starting("reply: ").value_or("");
        return mids != "ok {}";
    }, std::chrono::seconds(15)));
    // The first session is the one opened at the start, the second the one after the switch to the
    // testnet. The price was pushed as the text "97000.5" and must come back as a number.
    EXPECT_EQ(exchange.server().ws_sessions_opened(), 2u);
    EXPECT_EQ(mids, R"(ok {"BTC":97000.5})");

    child->close_input();  // as a closed window: the process ends at once
    EXPECT_EQ(child->wait(), 0);
    const auto lines = output_lines(*child);
    const auto opening = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("opening database") != std::string::npos;
    });
    ASSERT_NE(opening, lines.end());
    // HOME is set as well, so finding the store under data, not under home/.local/share, shows
    // that XDG_DATA_HOME takes precedence in the running program too.
    EXPECT_NE(opening->find("path=\"" + (dir_ / "data" / "com.tarnwell.app" / "tarnwell.db").string() + "\""),
              std::string::npos)
        << *opening;
    EXPECT_TRUE(std::filesystem::exists(dir_ / "data" / "com.tarnwell.app" / "tarnwell.db"));
}

// A peer's error text reaches the reply line escaped: it cannot start a line of its own there.
TEST_F(Executable, APeersErrorTextStaysInsideItsReplyLine) {
    // start_bot reads the trading key from this variable when it starts the engine; the error
    // expected below is the exchange's, met while starting.
    environment["PRIVATE_KEY"] = "0x41722a621b64a7d76e3b1e1648d6c78fd7457b50260fd9d158f37c8ffd9ebfb4";
    // The body holds a real line break followed by text shaped like a log line, and a real escape
    // character that would switch the terminal's colour.
    exchange.set_info_reply("meta", {500, "down\n2026-01-01T00:00:00.000000Z ERROR forged: \x1b[31mboom", "text/plain"});
    auto child = run(environment);
    child->write_line(R"({"command":"start_bot","args":{"coin":"BTC","maxLeverage":10}})");
    EXPECT_EQ(child->read_line_starting("reply: "),
              "error failed to start engine: HTTP 500 body=down\\n2026-01-01T00:00:00.000000Z ERROR forged: "
              "\\u001b[31mboom");
    child->close_input();
    EXPECT_EQ(child->wait(), 0);
    // The log lines are checked along with the reply, since the same error text could reach them
    // as well.
    for (const auto& line : output_lines(*child)) {
        EXPECT_FALSE(line.starts_with("2026-01-01")) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
}

// The data folder's parent is a regular file, so no folder can be created below it. The input is
// never closed here: the child must end by itself, with code 1 and the reason on its error output.
TEST_F(Executable, UnusableDataFolderStopsTheStart) {
    std::ofstream(dir_ / "a-file") << "not a folder";
    environment["XDG_DATA_HOME"] = (dir_ / "a-file").string();
    auto child = run(environment);
    EXPECT_EQ(child->wait(), 1);
    EXPECT_TRUE(child->error_output().starts_with("failed to create app data directory: "));
}

TEST_F(Executable, DatabaseHeldByAnotherProcessStopsTheStart) {
    // The test opens the store before the child has run, so it has to create the folder itself.
    std::filesystem::create_directories(dir_ / "data" / "com.tarnwell.app");
    // The handle lives until the end of the test, which keeps the store held for as long as the
    // child runs.
    auto held = tarnwell::db::Database::open((dir_ / "data" / "com.tarnwell.app" / "tarnwell.db").string());
    ASSERT_TRUE(held) << held.message();
    auto child = run(environment);
    EXPECT_EQ(child->wait(), 1);
    const std::string error = child->error_output();
    EXPECT_TRUE(error.starts_with("failed to open database: ")) << error;
    // Longer than the bare prefix with its line break means that a reason follows the prefix,
    // without fixing the store library's wording.
    EXPECT_GT(error.size(), std::string("failed to open database: \n").size());
}

// With both variables gone the base folder is ".", as in the last row of the rule's table. The
// child resolves it against its working directory, dir_, so the store's folder appears directly
// there.
TEST_F(Executable, WithoutDataFoldersTheWorkingDirectoryIsUsed) {
    environment.erase("XDG_DATA_HOME");
    environment.erase("HOME");
    auto child = run(environment);
    child->close_input();
    EXPECT_EQ(child->wait(), 0);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "com.tarnwell.app" / "tarnwell.db"));
}

// The mask keeps the set-id and sticky bits besides the nine access bits, so a comparison with
// 0700 also fails when one of those is set. The plain number lets the tests write modes in octal.
unsigned mode_of(const std::filesystem::path& path) {
    return static_cast<unsigned>(std::filesystem::status(path).permissions() & std::filesystem::perms::mask);
}

// They hold the sealed agent key and the whole trading history.
TEST_F(Executable, FreshDataFolderAndStoreFilesAreTheUsersAlone) {
    const auto folder = dir_ / "data" / "com.tarnwell.app";
    auto child = run(environment);
    // A write makes sure there is a WAL whose mode can be checked while the child still runs.
    child->write_line(R"({"command":"save_master_address","args":{"address":"0xabc"}})");
    EXPECT_EQ(child->read_line_starting("reply: "), "ok null");
    // The WAL lives while the store is open: the orderly end folds it into the file.
    ASSERT_TRUE(std::filesystem::exists(folder / "tarnwell.db.wal"));
    EXPECT_EQ(mode_of(folder / "tarnwell.db.wal"), 0600u);
    child->close_input();
    EXPECT_EQ(child->wait(), 0);

    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder / "tarnwell.db"), 0600u);
    // A folder the child created itself must not bring up the warning about a folder open to other
    // users, nor any other.
    for (const auto& line : output_lines(*child)) EXPECT_EQ(line.find("WARN"), std::string::npos) << line;
}

TEST_F(Executable, DataFolderOpenToOthersIsKeptWithOneWarning) {
    const auto folder = dir_ / "data" / "com.tarnwell.app";
    std::filesystem::create_directories(folder);
    // Set explicitly, because the mode create_directories gives depends on the umask of whoever
    // runs the tests.
    std::filesystem::permissions(folder, static_cast<std::filesystem::perms>(0755));
    auto child = run(environment);
    child->close_input();
    EXPECT_EQ(child->wait(), 0);

    EXPECT_EQ(mode_of(folder), 0755u) << "left as it is";
    std::vector<std::string> warnings;
    for (const auto& line : output_lines(*child)) {
        if (line.find("data folder is open to other users") != std::string::npos) warnings.push_back(line);
    }
    // Exactly one: the warning must neither be missing nor be repeated during the run. ASSERT
    // stops the test here, because the next lines read the first element.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("WARN"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("mode=0755"), std::string::npos) << warnings[0];
}

TEST_F(Executable, NetworkAndColourFromTheEnvironment) {
    struct Case {
        std::optional<std::string> network;
        std::optional<std::string> no_color;
        const char* network_shown;
        bool colour;
    };
    // The network name is matched in any letter case but not trimmed, so "TestNet" selects the
    // testnet while " testnet" falls back to the mainnet. NO_COLOR turns colour off with any
    // non-empty value; set but empty, it leaves colour on, as when it is unset.
    const Case cases[] = {
        {"TestNet", "1", "network=Testnet", false},
        {" testnet", "", "network=Mainnet", true},
        {std::nullopt, std::nullopt, "network=Mainnet", true},
        {"mainnet ", "x", "network=Mainnet", false},
    };
    for (const Case& c : cases) {
        // Each row works on its own copy, so one row's variables do not leak into the next. The
        // fixture's NO_COLOR has to go first, or the rows that expect colour would never see it.
        auto env = environment;
        env.erase("NO_COLOR");
        if (c.network) env["TARNWELL_NETWORK"] = *c.network;
        if (c.no_color) env["NO_COLOR"] = *c.no_color;
        auto child = run(env);
        child->close_input();
        ASSERT_EQ(child->wait(), 0);
        const auto lines = output_lines(*child);
        ASSERT_FALSE(lines.empty());
        // The network must be reported before anything else is printed, so the first line is
        // checked and not just some line.
        const std::string& first = lines.front();
        EXPECT_NE(first.find("network config updated"), std::string::npos) << first;
        std::string plain;  // the line without colour codes
        for (std::size_t i = 0; i < first.size(); ++i) {
            if (first[i] == '\x1b') {
                i = first.find('m', i);
                continue;
            }
            plain += first[i];
        }
        // Colour codes can stand between a field's name and its value, so the field is looked up
        // in the stripped text, while the presence of colour is judged on the raw line.
        EXPECT_NE(plain.find(c.network_shown), std::string::npos) << plain;
        EXPECT_EQ(first.find('\x1b') != std::string::npos, c.colour) << first;
    }
}

// The first run saves an address and the second writes a wallet to the same store. The address
// must still be there afterwards, which shows that a start on an existing store does not create it
// anew.
TEST_F(Executable, SecondStartKeepsTheRows) {
    run_saving_master_address();
    auto child = run(environment);
    child->write_line(R"({"command":"generate_wallet"})");
    EXPECT_TRUE(child->read_line_starting("reply: ")->starts_with("ok {\"address\":\"0x"));
    child->close_input();
    EXPECT_EQ(child->wait(), 0);
    // Possible because the second child has ended: a store held by one process cannot be opened by
    // another.
    auto store = tarnwell::db::Database::open((dir_ / "data" / "com.tarnwell.app" / "tarnwell.db").string());
    ASSERT_TRUE(store) << store.message();
    EXPECT_EQ((*store)->kv_get("master_wallet_address")->value_or(""), "0xabc");
}

// The data folder's store files: what a next start would find.
struct StoreFiles {
    // The file names are derived from this folder at each call and nothing is remembered, so every
    // check sees the disk as it is at that moment.
    std::filesystem::path folder;

    std::filesystem::path database() const { return folder / "tarnwell.db"; }
    std::filesystem::path wal() const { return folder / "tarnwell.db.wal"; }
    std::filesystem::path spill() const { return folder / "tarnwell.db.tmp"; }
    // Owner-only access, so that the start does not warn about a folder open to others.
    void create_folder() const {
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    }
    // A spill file such as a process ended by _Exit or a kill leaves behind.
    void leave_spill_file() const {
        // The spill path is a folder beside the database, and the leftover is a file inside it.
        // Creating it here lets the file exist before any process has opened the store.
        std::filesystem::create_directories(spill());
        std::ofstream(spill() / "duckdb_temp_storage_S32K-0.tmp") << std::string(4096, 'x');
    }
    // A missing folder counts as empty. The existence test has to come first, since is_empty
    // throws for a path that does not exist.
    bool spill_folder_empty() const {
        return !std::filesystem::exists(spill()) || std::filesystem::is_empty(spill());
    }

    // Nothing left for a next start to replay, no spill file, no WARN of a close that failed.
    void expect_store_closed(const std::vector<std::string>& lines) const {
        // Meant for after the process has ended, as the WAL exists while the store is open. The
        // lines are that process's output: they are printed when the WAL is still there and
        // searched for the warning.
        EXPECT_FALSE(std::filesystem::exists(wal())) << testing::PrintToString(lines);
        EXPECT_TRUE(spill_folder_empty());
        for (const auto& line : lines) EXPECT_EQ(line.find("store not closed"), std::string::npos) << line;
    }
};

// The end of headless input, SIGINT and SIGTERM fold the WAL into the file and empty the spill
// folder: the next start replays nothing, and what was written is there.
TEST_F(Executable, EveryOrderlyEndLeavesNoLogAndNoSpillFiles) {
    struct Case {
        const char* name;
        int signal;  // 0: the end of standard input
    };
    const Case cases[] = {{"end of headless input", 0}, {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StoreFiles files{dir_ / "data" / "com.tarnwell.app"};
        // Each case starts without a store. Otherwise the address saved by the case before would
        // satisfy the last check even if this run had lost its own write.
        std::filesystem::remove_all(files.folder);
        files.create_folder();
        files.leave_spill_file();

        auto child = run(environment);
        child->write_line(R"({"command":"save_master_address","args":{"address":"0xabc"}})");
        ASSERT_EQ(child->read_line_starting("reply: "), "ok null");
        // The WAL holds data just before the end, so its absence afterwards is the work of the
        // orderly end and not of an earlier fold.
        ASSERT_GT(std::filesystem::file_size(files.wal()), 0u);
        if (c.signal == 0) child->close_input();
        else ASSERT_EQ(::kill(child->pid(), c.signal), 0);
        // Exit code 0 after SIGINT or SIGTERM means the process handled the signal and ended by
        // itself; one killed by the signal would not exit normally.
        EXPECT_EQ(child->wait(), 0);
        files.expect_store_closed(output_lines(*child));

        // Opened here to read the row back from the database file alone, as the WAL was found
        // gone. The handle closes at the end of the round, before the next one removes the folder.
        auto store = tarnwell::db::Database::open(files.database().string());
        ASSERT_TRUE(store) << store.message();
        EXPECT_EQ((*store)->kv_get("master_wallet_address")->value_or(""), "0xabc");
    }
}

TEST_F(Executable, ClosingTheWindowLeavesNoLogAndNoSpillFiles) {
    test_support::VirtualDisplay display;
    if (!display.ready()) GTEST_SKIP() << display.failure();
    const StoreFiles files{dir_ / "data" / "com.tarnwell.app"};
    files.create_folder();
    files.leave_spill_file();
    environment["DISPLAY"] = display.name();
    environment["DBUS_SESSION_BUS_ADDRESS"] = "";
    // With error output merged in, the search for a failed close covers both streams, and so does
    // the failure message below.
    const test_support::ChildOptions options{.directory = dir_, .merge_error_output = true};
    ChildProcess app(TARNWELL_EXECUTABLE, {}, environment, options);
    // The tables a first start creates are in the WAL until the store is closed.
    ASSERT_TRUE(test_support::eventually([&] { return std::filesystem::exists(files.wal()); }));
    // close_windows_of returns false until the process has a visible window, so polling both waits
    // for the window and closes it. The polling stops at the first round in which a window was
    // asked.
    ASSERT_TRUE(test_support::eventually([&] { return app_tests::close_windows_of(display.name(), app.pid()); },
                                         std::chrono::seconds(60)))
        << "the window shows: " << testing::PrintToString(output_lines(app));
    EXPECT_EQ(app.wait(), 0);
    files.expect_store_closed(output_lines(app));
}

// A kill leaves at most one checkpoint's worth of WAL, whenever it comes: the next start
// replays it, says how much and how long it took, and answers. The replay's time is measured
// by the store benchmarks; here its bound is the WAL's size.
TEST_F(Executable, AStartAfterAKillAtTheLargestLogReplaysItAndAnswers) {
    const StoreFiles files{dir_ / "data" / "com.tarnwell.app"};
    files.create_folder();
    files.leave_spill_file();
    // A separate program does the writing because it has to end without closing the store, which
    // the test process could not do to itself and go on.
    ChildProcess writer(KILL_AT_LARGEST_LOG, {files.database().string()}, {}, {.directory = dir_});
    // The prefix is cut from the returned text, so a line "largest=500 left=480 ..." arrives as
    // "500 left=480 ...". That is why the format below begins with a bare number.
    const auto report = writer.read_line_starting("largest=", std::chrono::seconds(120));
    ASSERT_EQ(writer.wait(), 0);
    ASSERT_TRUE(report);
    std::uintmax_t largest = 0, left = 0, second = 0;
    int folded = 0;
    ASSERT_EQ(std::sscanf(report->c_str(), "%ju left=%ju second=%ju folded=%d", &largest, &left, &second, &folded), 4)
        << *report;
    ASSERT_EQ(folded, 1) << "the WAL was never folded into the file: " << *report;
    // The WAL is measured after each second's rows, so it can pass the 512 KiB mark by up to one
    // second's worth before a fold shows. With second=1000 the bound is 524,288 + 1,000 = 525,288
    // bytes.
    EXPECT_LE(largest, 512u * 1024u + second) << *report;
    // The size on disk still equals the one reported, so the writer's end did not fold the WAL on
    // the way out and the start below has all of it to replay.
    ASSERT_EQ(std::filesystem::file_size(files.wal()), left);

    auto child = run(environment);
    child->write_line(R"({"command":"get_status","args":{}})");
    EXPECT_EQ(child->read_line_starting("reply: "), R"(ok {"running":false,"signal_only":false,"coin":"","uptime_secs":0})");
    // Logged by the open, before the first answer.
    const auto& lines = child->lines();
    const auto replayed = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("store log replayed") != std::string::npos;
    });
    ASSERT_NE(replayed, lines.end()) << testing::PrintToString(lines);
    // The trailing space ends the number: without it a left of 4096 would also match
    // wal_bytes=40960.
    EXPECT_NE(replayed->find("wal_bytes=" + std::to_string(left) + " "), std::string::npos) << *replayed;
    EXPECT_NE(replayed->find("replay_ms="), std::string::npos) << *replayed;
    // Checked while the child still runs, so the removal belongs to the start and not to the
    // orderly end.
    EXPECT_TRUE(files.spill_folder_empty()) << "a killed process's spill files are removed at the next start";
    child->close_input();
    EXPECT_EQ(child->wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(files.wal()));
}

}  // namespace

namespace {

// Kept without the 0x that the tests add when they set the variable, so a search finds the key
// whether or not the prefix stands before it.
constexpr const char* kKeyHex = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

// The NUL-separated environment block of a process, as another program reads it.
std::string environment_of(pid_t pid) {
    // Yields an empty text when the file cannot be opened, for instance because the process has
    // ended. Callers must tell that apart from a block without the key.
    std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The processes `pid` started that still run.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> children;
    // Linux lists children per thread, under the thread that started them, so every thread's file
    // is read to get those of the whole process. Grandchildren are not included.
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream file(task.path() / "children");
        for (pid_t child = 0; file >> child;) children.push_back(child);
    }
    return children;
}

// Read at every engine start, yet gone from the process's environment block: another program
// that reads it, as a core image or /proc would, finds neither the key nor its name.
TEST_F(Executable, TheKeyLeavesTheEnvironmentAndLaterStartsStillFindIt) {
    environment["PRIVATE_KEY"] = std::string("0x") + kKeyHex;
    auto child = run(environment);
    // The second round is the real question: by then the variable has left the block, and the
    // engine start must still find the key. Both starts are expected to fail later on, after the
    // key was loaded.
    for (int start = 0; start < 2; ++start) {
        child->write_line(R"({"command":"start_bot","args":{"coin":"BTC","maxLeverage":10}})");
        ASSERT_TRUE(child->read_line_starting("reply: error failed to start engine"));
        const std::string block = environment_of(child->pid());
        // Guards the two checks after it, which an empty or unreadable block would pass without
        // proving anything.
        EXPECT_NE(block.find("XDG_DATA_HOME="), std::string::npos) << "the rest of the block stays";
        EXPECT_EQ(block.find(kKeyHex), std::string::npos);
        EXPECT_EQ(block.find("PRIVATE_KEY"), std::string::npos);
    }
    child->close_input();
    EXPECT_EQ(child->wait(), 0);
    std::size_t loaded = 0;
    for (const auto& line : output_lines(*child)) {
        if (line.find("loaded trading key from environment address=0x2c7536e3605d9c16a7a3d7b1898e529396a65c23") !=
            std::string::npos)
            ++loaded;
    }
    // One line for each start, so the second start loaded the key again and did not fail for want
    // of it.
    EXPECT_EQ(loaded, 2u);
}

// The programs the window starts (the web view's own processes) get no key to inherit.
TEST_F(Executable, ProgramsTheWindowStartsInheritNoKey) {
    test_support::VirtualDisplay display;
    if (!display.ready()) GTEST_SKIP() << display.failure();
    environment["PRIVATE_KEY"] = std::string("0x") + kKeyHex;
    environment["DISPLAY"] = display.name();
    environment["DBUS_SESSION_BUS_ADDRESS"] = "";
    const test_support::ChildOptions options{.directory = dir_, .merge_error_output = true};
    ChildProcess app(TARNWELL_EXECUTABLE, {}, environment, options);
    std::vector<pid_t> children;
    // The list is taken anew in each round, and the checks below use the one from the round that
    // first found two processes.
    ASSERT_TRUE(test_support::eventually([&] {
        children = children_of(app.pid());
        return children.size() >= 2;
    }, std::chrono::seconds(30))) << "the web view starts its processes";
    for (const pid_t started : children) {
        const std::string block = environment_of(started);
        if (block.empty()) continue;  // it has ended meanwhile: nothing left to read or inherit
        // As above, a variable known to be there proves that the block was really read.
        EXPECT_NE(block.find("XDG_DATA_HOME="), std::string::npos) << started;
        EXPECT_EQ(block.find(kKeyHex), std::string::npos) << started;
        EXPECT_EQ(block.find("PRIVATE_KEY"), std::string::npos) << started;
    }
    EXPECT_EQ(environment_of(app.pid()).find(kKeyHex), std::string::npos);
    // The window is not closed by hand here; the signal must bring the same orderly end with code
    // 0.
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    EXPECT_EQ(app.wait(), 0);
}

}  // namespace
