// The real window under X: the placeholder page loads from the embedded table, hands the
// network to the dispatcher, receives a pushed event, and a foreign frame gets nothing.

#include "platform/embed/placeholder_assets.hpp"
#include "platform/log/capture.hpp"
#include "platform/shell/app_settings.hpp"
#include "platform/shell/gtk_shell.hpp"
#include "tests/support/virtual_display.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A display for the whole test program. With DISPLAY set, GTK opens it here. Without one,
// an Xvfb is started and each window test runs in a child copy of this program whose
// environment names it: WebKit's own helper processes find the display only there.
class Display {
public:
    static Display& get() {
        static Display display;
        return display;
    }
    bool ready() const { return ready_; }
    bool delegated() const { return !delegate_display_.empty(); }
    const std::string& reason() const { return reason_; }

    // Runs one test of this program in a child whose DISPLAY is the Xvfb; its exit status.
    int run_in_child(const std::string& test_name) const {
        std::vector<std::string> args{"/proc/self/exe", "--gtest_filter=" + test_name};
        std::vector<std::string> env;
        for (char** entry = environ; *entry; ++entry)
            if (std::string_view(*entry).substr(0, 8) != "DISPLAY=") env.emplace_back(*entry);
        env.push_back("DISPLAY=" + delegate_display_);
        std::vector<char*> argv, envp;
        for (auto& arg : args) argv.push_back(arg.data());
        for (auto& var : env) envp.push_back(var.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        pid_t child = 0;
        if (::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
        int status = 0;
        if (::waitpid(child, &status, 0) < 0) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    Display() {
        const char* existing = std::getenv("DISPLAY");
        if (existing && *existing) {
            init_gtk();
            return;
        }
        const auto& xvfb = xvfb_.emplace();
        if (!xvfb.ready()) {
            reason_ = "no DISPLAY and " + xvfb.failure();
            return;
        }
        delegate_display_ = xvfb.name();
        ready_ = true;
    }

    void init_gtk() {
        int argc = 0;
        ready_ = gtk_init_check(&argc, nullptr);
        if (!ready_) reason_ = "GTK could not open the display";
    }

    std::optional<test_support::VirtualDisplay> xvfb_;
    bool ready_ = false;
    std::string delegate_display_;
    std::string reason_;
};

// True when a file under `directory` holds `text` in UTF-8 or UTF-16 (as SQLite may store it).
bool files_contain(const fs::path& directory, const std::string& text) {
    std::string wide;
    for (const char c : text) {
        wide.push_back(c);
        wide.push_back('\0');
    }
    std::error_code ec;
    for (fs::recursive_directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::ifstream file(it->path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (bytes.find(text) != std::string::npos || bytes.find(wide) != std::string::npos) return true;
    }
    return false;
}

// The processes that run pages for this process's web views.
std::vector<pid_t> web_processes() {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid() && line.compare(open + 1, close - open - 1, "WebKitWebProces") == 0)
            found.push_back(std::stoi(line.substr(0, open)));
    }
    return found;
}

template <typename Predicate>
bool pump_until(Predicate done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Display::get().ready()) GTEST_SKIP() << Display::get().reason();
        if (Display::get().delegated()) {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            child_status = Display::get().run_in_child(std::string(info->test_suite_name()) + "." + info->name());
            return;
        }
        data_dir = fs::temp_directory_path() / ("tarnwell-window-test-" + std::to_string(::getpid()));
        open_window();
    }

    void open_window() {
        shell.reset();
        auto settings = application_settings();
        ASSERT_TRUE(settings.ok());
        ShellConfig config;
        config.settings = std::move(*settings);
        config.dispatcher = [this](Invocation& call) {
            if (call.command != "set_network") return false;
            calls.push_back({call.args.value("network", std::string{}), call.caller.app_origin_top_frame});
            call.responder.resolve(nullptr);
            return true;
        };
        config.setup = [this](Shell&) { ++setups; };
        GtkShellOptions options;
        options.data_directory = data_dir;
        options.software_rendering = true;
        shell.emplace(std::move(config), embed::placeholder_assets(), std::move(options));
    }

    bool child_ran() {
        if (!child_status) return false;
        EXPECT_EQ(*child_status, 0) << "the window test failed in its child process (output above)";
        return true;
    }

    void TearDown() override {
        shell.reset();
        std::error_code ec;
        fs::remove_all(data_dir, ec);
    }

    // The script's value as JSON text, pumping the loop until it arrives.
    std::string evaluate(const std::string& script) {
        std::optional<Result<std::string>> result;
        shell->evaluate(script, [&](Result<std::string> value) { result = std::move(value); });
        if (!pump_until([&] { return result.has_value(); }, 20s)) return "<no answer>";
        return result->ok() ? result->value() : "<error: " + result->message() + ">";
    }

    struct NetworkCall {
        std::string network;
        bool trusted;
    };
    std::vector<NetworkCall> calls;
    std::optional<int> child_status;  // set when the test ran in a child with the Xvfb display
    int setups = 0;
    fs::path data_dir;
    std::optional<GtkShell> shell;
};

TEST_F(WindowTest, PlaceholderPageTalksToTheBackendAndForeignFramesAreRefused) {
    if (child_ran()) return;
    log::Capture capture;
    ASSERT_TRUE(shell->start().ok());
    EXPECT_EQ(setups, 1);

    // Loaded from the embedded table; its set_network reaches the dispatcher.
    ASSERT_TRUE(pump_until([&] { return !calls.empty(); }, 60s)) << "set_network never arrived";
    EXPECT_EQ(calls.front().network, "mainnet");
    EXPECT_TRUE(calls.front().trusted);
    ASSERT_TRUE(pump_until([&] { return evaluate("document.getElementById('status').textContent") ==
                                        "\"Network: mainnet\""; },
                           20s));
    EXPECT_EQ(evaluate("location.href"), "\"tarnwell://localhost/index.html\"");
    EXPECT_EQ(evaluate("[window.innerWidth, window.innerHeight]"), "[1280,800]");

    // Window commands from the page: granted ones act on the window, its minimum size holds,
    // and an ungranted one is refused with its full name.
    evaluate(R"js(
        window.__window = undefined;
        const call = (name, args) => fetch("ipc://localhost/" + encodeURIComponent(name), {
            method: "POST", headers: {"Content-Type": "application/json"}, body: JSON.stringify(args)})
          .then(async (r) => r.status + " " + await r.text());
        (async () => {
          const resized = await call("plugin:window|set_size", {value: {Logical: {width: 500, height: 400}}});
          // The window manager applies a resize when it gets to it.
          let size = "";
          for (let i = 0; i < 100 && !size.includes("960"); ++i) {
            size = await call("plugin:window|inner_size", {});
            await new Promise((done) => setTimeout(done, 50));
          }
          const hidden = await call("plugin:window|hide", {});
          // Arguments nested 65,000 deep are refused before any command could copy them.
          const deep = await fetch("ipc://localhost/set_network", {method: "POST",
              body: '{"network":' + "[".repeat(65000) + "]".repeat(65000) + "}"})
            .then(async (r) => r.status + " " + await r.text());
          // A refusal quotes the page's command name cut, however long the name.
          const long_name = await fetch("ipc://localhost/" + "n".repeat(5000), {method: "POST", body: "[]"})
            .then(async (r) => r.status + " " + await r.text());
          window.__window = [resized, size, hidden, deep, long_name].join(" | ");
        })();
        true;
    )js");
    ASSERT_TRUE(pump_until([&] { return evaluate("window.__window === undefined") == "false"; }, 20s));
    EXPECT_EQ(evaluate("window.__window"),
              "\"200 null | 200 {\\\"height\\\":600,\\\"width\\\":960} | 403 Command plugin:window|hide not allowed by ACL"
              " | 400 invalid args for command `set_network`: nested deeper than 64 levels"
              " | 400 invalid args for command `" +
                  std::string(256, 'n') + "\u2026(cut from 5000 bytes)`: not a JSON object\"");

    // The policy header is enforced on the document: an http image is refused by img-src.
    evaluate(R"js(
        window.__violation = undefined;
        document.addEventListener("securitypolicyviolation", (e) => { window.__violation = e.effectiveDirective; });
        new Image().src = "http://127.0.0.1:9/pixel.png";
        true;
    )js");
    ASSERT_TRUE(pump_until([&] { return evaluate("window.__violation === undefined") == "false"; }, 20s));
    EXPECT_EQ(evaluate("window.__violation"), "\"img-src\"");

    // A pushed event reaches the page's listener once the page has registered it.
    const nlohmann::json prices = {{"BTC", 97000.5}, {"ETH", 3412.25}};
    EXPECT_TRUE(pump_until(
        [&] {
            shell->emit("market-prices", prices);
            pump_until([] { return false; }, 50ms);
            return evaluate("document.getElementById('feed').textContent") == "\"2 markets\"";
        },
        20s));
    EXPECT_EQ(evaluate("document.querySelector('#prices td.price').textContent"), "\"97000.5\"");

    // A frame of another origin (a sandboxed srcdoc frame has an opaque one) is refused.
    evaluate(R"js(
        window.__foreign = undefined;
        window.addEventListener("message", (e) => { window.__foreign = String(e.data); });
        const frame = document.createElement("iframe");
        frame.setAttribute("sandbox", "allow-scripts");
        frame.srcdoc = "<script>fetch('ipc://localhost/set_network', {method: 'POST', body: '{\"network\":\"testnet\"}'})" +
            ".then(r => r.text().then(t => parent.postMessage('answered ' + r.status + ' ' + t, '*')))" +
            ".catch(e => parent.postMessage('failed ' + e, '*'));</" + "script>";
        document.body.appendChild(frame);
        true;
    )js");
    ASSERT_TRUE(pump_until([&] { return evaluate("window.__foreign === undefined") == "false"; }, 20s));
    const std::string foreign = evaluate("window.__foreign");
    EXPECT_EQ(foreign.find("answered 200"), std::string::npos) << foreign;
    ASSERT_TRUE(pump_until([&] { return !capture.with_message("command refused: foreign origin").empty(); }, 5s));
    EXPECT_EQ(capture.with_message("command refused: foreign origin").front().field("command"), "set_network");
    ASSERT_EQ(calls.size(), 1u) << "the foreign frame's command reached the dispatcher";

    // The top frame cannot be navigated away from the application's origin, not even to
    // another host of its scheme (which the file service would happily answer).
    for (const std::string away : {"tarnwell://elsewhere/index.html", "data:text/html,<p>away</p>"}) {
        capture.clear();
        evaluate("location.href = '" + away + "'; true");
        EXPECT_TRUE(pump_until([&] { return capture.contains(log::Level::Warn, "navigation blocked"); }, 10s)) << away;
        EXPECT_EQ(evaluate("location.href"), "\"tarnwell://localhost/index.html\"") << away;
    }

    const fs::path artifacts = TARNWELL_ARTIFACT_DIR;
    fs::create_directories(artifacts);
    std::optional<Result<void>> saved;
    shell->save_snapshot(artifacts / "shell-window.png", [&](Result<void> result) { saved = std::move(result); });
    ASSERT_TRUE(pump_until([&] { return saved.has_value(); }, 20s));
    ASSERT_TRUE(saved->ok()) << saved->message();
    EXPECT_GT(fs::file_size(artifacts / "shell-window.png"), 1000u);
}

// Prices for a page that lags (a busy main loop, or a page that does not run scripts) wait
// once: the page gets the newest as soon as it can. Events that must each arrive come in
// order up to a bound, past which they are dropped with a WARN.
TEST_F(WindowTest, ALaggingPageGetsTheNewestPriceAndABoundedBacklog) {
    if (child_ran()) return;
    log::Capture capture;
    ASSERT_TRUE(shell->start().ok());
    ASSERT_TRUE(pump_until([&] { return !calls.empty(); }, 60s)) << "the page never loaded";
    evaluate(R"js(
        window.__prices = []; window.__ticks = []; window.__ready = false;
        Promise.all([listen("market-prices", (p) => window.__prices.push(p.n)),
                     listen("tick", (t) => window.__ticks.push(t.n))]).then(() => { window.__ready = true; });
        true;
    )js");
    ASSERT_TRUE(pump_until([&] { return evaluate("window.__ready") == "true"; }, 20s));
    const auto price = [&](int n) { shell->emit_newest("market-prices", [n] { return nlohmann::json{{"n", n}}; }); };
    const auto tick = [&](int n) { shell->emit("tick", nlohmann::json{{"n", n}}); };
    const std::string dropped = "the page is not keeping up: events dropped";
    // Ordered ticks end with a marker; once it is in, everything sent before it is too.
    const auto ticks_after_marker = [&](int marker) {
        tick(marker);
        EXPECT_TRUE(pump_until([&] { return evaluate("window.__ticks.at(-1)") == std::to_string(marker); }, 20s));
    };

    // The main loop is busy: this thread holds it, as a running loop does, and waits for the
    // sender without running it.
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    std::thread([&] {
        for (int n = 0; n < 5'000; ++n) {
            price(n);
            if (n < 2'000) tick(n);
        }
    }).join();
    g_main_context_release(nullptr);
    EXPECT_TRUE(pump_until([&] { return evaluate("window.__prices.at(-1)") == "4999"; }, 20s));
    ticks_after_marker(-1);
    EXPECT_EQ(evaluate("[window.__prices.length, window.__prices[0]]"), "[1,4999]");
    EXPECT_EQ(evaluate("window.__ticks.length"), std::to_string(EventOutbox::kMaxWaiting + 1));
    EXPECT_EQ(evaluate("window.__ticks.slice(0, -1).every((n, i) => n === i)"), "true");
    EXPECT_EQ(capture.with_message(dropped).size(), 1u);

    // The page's process is stopped (a starved page) while the main loop runs on.
    const auto pages = web_processes();
    ASSERT_FALSE(pages.empty()) << "no web process found";
    evaluate("window.__prices = []; window.__ticks = []; true");
    for (const pid_t page : pages) ::kill(page, SIGSTOP);
    for (int n = 0; n < 3'000; ++n) {
        price(n);
        if (n < 2'000) tick(n);
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
    for (const pid_t page : pages) ::kill(page, SIGCONT);
    EXPECT_TRUE(pump_until([&] { return evaluate("window.__prices.at(-1)") == "2999"; }, 20s));
    ticks_after_marker(-2);
    // The price it was given before it stopped, then the newest.
    EXPECT_EQ(evaluate("[window.__prices.length, window.__prices[0], window.__prices[1]]"), "[2,0,2999]");
    EXPECT_EQ(evaluate("window.__ticks.length"),
              std::to_string(EventOutbox::kMaxRunning + EventOutbox::kMaxWaiting + 1));
    EXPECT_EQ(evaluate("window.__ticks.slice(0, -1).every((n, i) => n === i)"), "true");
    EXPECT_EQ(capture.with_message(dropped).size(), 2u);
}

TEST_F(WindowTest, LocalStorageSurvivesANewWindow) {
    if (child_ran()) return;
    ASSERT_TRUE(shell->start().ok());
    ASSERT_TRUE(pump_until([&] { return !calls.empty(); }, 60s));
    EXPECT_EQ(calls.back().network, "mainnet");
    evaluate("localStorage.setItem('tarnwell:network', 'testnet'); true");
    // Local storage is written by WebKit's network process in the background; wait until the
    // value is in the data directory's files, as it long is when a user restarts.
    const fs::path storage = data_dir / "webview" / "localstorage";
    ASSERT_TRUE(pump_until([&] { return files_contain(storage, "testnet"); }, 30s))
        << "local storage was not written under the shell's data directory";

    // The same data directory, as after a restart: the page finds its saved choice.
    open_window();
    ASSERT_TRUE(shell->start().ok());
    ASSERT_TRUE(pump_until([&] { return calls.size() == 2; }, 60s));
    EXPECT_EQ(calls.back().network, "testnet");
}

}  // namespace
}  // namespace platform::shell
