// The application in its real window under X, as a user meets it: the web interface's set-up
// is completed with the test wallet (agent created by the backend, account already funded,
// approval signed in the page and verified by the fake exchange), the engine is started from
// the dashboard at leverage 10, the scripted market makes it enter on a sweep and leave by its
// take-profit while the dashboard shows the position, and the user stops it. Afterwards the
// store, the fake exchange and the fake push service hold what happened. Screenshots of each
// stage are saved under test-artifacts/e2e/.

#include "tests/e2e/app_fixture.hpp"
#include "tests/e2e/store_rows.hpp"

#include "tests/support/child_process.hpp"
#include "tests/support/fake_rpc_node.hpp"
#include "tests/support/test_ca.hpp"
#include "tests/support/virtual_display.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <unistd.h>

namespace e2e {
namespace {

using nlohmann::json;
using test_support::ChildProcess;
using namespace std::chrono_literals;

// The browser-test build's wallet signs with a fixed development key; this is its address.
constexpr const char* kWalletAddress = "0x70997970c51812dc3a010c7d01b50e0d17dc79c8";

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Page helpers defined afresh in every script, since a reload drops them.
constexpr const char* kHelpers = R"JS(
const norm = (s) => (s || '').replace(/\s+/g, ' ').trim();
const text = () => norm(document.body ? document.body.innerText : '');
const testId = (id) => document.querySelector(`[data-testid="${id}"]`);
const testIdText = (id) => { const e = testId(id); return e ? norm(e.innerText) : null; };
const button = (name) => [...document.querySelectorAll('button')]
  .find((b) => [norm(b.textContent), norm(b.innerText), b.getAttribute('aria-label')].includes(name));
)JS";

// Requests to the driven application's window over its standard input.
class WindowDriver {
public:
    explicit WindowDriver(ChildProcess& app) : app_(app) {}

    // The value of `expression` (which may use the helpers), or nothing when it threw.
    std::optional<json> value(const std::string& expression) {
        const std::string script = "(() => {" + std::string(kHelpers) + "return (" + expression + ");})()";
        auto answer = request("eval " + one_line(script));
        if (!answer || !answer->starts_with("ok ")) return std::nullopt;
        return json::parse(answer->substr(3), nullptr, false);
    }

    // The value as JSON text, for comparisons and failure messages.
    std::string shown(const std::string& expression) {
        const auto found = value(expression);
        return found ? found->dump() : "<threw>";
    }

    bool wait_until(const std::string& condition, std::chrono::milliseconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (value("!!(" + condition + ")") != json(true)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(200ms);
        }
        return true;
    }
    bool wait_for_text(const std::string& shown, std::chrono::milliseconds limit = 30s) {
        return wait_until("text().includes(" + json(shown).dump() + ")", limit);
    }
    // Clicks the enabled button of that name once it is there.
    bool click(const std::string& name, std::chrono::milliseconds limit = 30s) {
        const std::string found = "button(" + json(name).dump() + ")";
        return wait_until(found + " && !" + found + ".disabled", limit) && value(found + ".click(), true") == json(true);
    }
    bool snapshot(const std::filesystem::path& png) {
        auto answer = request("snapshot " + png.string());
        return answer && answer->starts_with("ok");
    }
    void close() { request("close"); }

private:
    static std::string one_line(std::string script) {
        for (char& c : script)
            if (c == '\n') c = ' ';
        return script;
    }
    std::optional<std::string> request(const std::string& line) {
        const std::string id = std::to_string(++next_id_);
        app_.write_line(id + " " + line);
        return app_.read_line_starting("driver " + id + " ", 20s);
    }

    ChildProcess& app_;
    int next_id_ = 0;
};

class WindowSessionTest : public AppFixture {
protected:
    // AppFixture's in-process backend is not used here: the driven application is the backend.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("tarnwell-e2e-window-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        database_file_ = dir_ / "data" / "com.tarnwell.app" / "tarnwell.db";
        artifacts_ = std::filesystem::path(TARNWELL_ARTIFACT_DIR) / "e2e";
        std::filesystem::create_directories(artifacts_);

        player_ = std::make_unique<SessionPlayer>(exchange_, kCoin, kEquity);
        player_->set_account(kWalletAddress);  // the engine reads the master account's fills
        exchange_.set_info("spotClearinghouseState", {{"balances", json::array()}});
        exchange_.set_info("allMids", {{kCoin, "97000.5"}});
        exchange_.set_info("perpDexs", json::array({nullptr}));
        // Meta and a candle history for the start, and the market lists the page shows.
        const auto meta = session({{.sim_minutes = 1.0}}, 97'000.5).meta();
        json contexts = json::array();
        for (std::size_t i = 0; i < meta["universe"].size(); ++i)
            contexts.push_back({{"midPx", "97000.5"}, {"prevDayPx", "95000.0"}, {"funding", "0.0000125"},
                                {"dayNtlVlm", "2500000000.0"}, {"openInterest", "30000.0"}});
        exchange_.set_info("metaAndAssetCtxs", json::array({meta, contexts}));
        // The wallet's USDC on the chain, as the backend's balance check reads it: 250 USDC.
        rpc_.set_call_result("0x000000000000000000000000000000000000000000000000000000000ee6b280");

        const json endpoints{{"exchange_mainnet_http", exchange_.http_base()},
                             {"exchange_mainnet_ws", exchange_.ws_url()},
                             {"exchange_testnet_http", "https://127.0.0.1:1"},
                             {"exchange_testnet_ws", "wss://127.0.0.1:1/ws"},
                             {"rpc_mainnet", rpc_.url()},
                             {"rpc_testnet", "https://127.0.0.1:1"},
                             {"ntfy_base", push_.base_url()},
                             {"updater_manifest", "https://127.0.0.1:1/latest.json"}};
        std::ofstream(dir_ / "endpoints.json") << endpoints.dump();
    }

    void TearDown() override {
        app_.reset();
        player_.reset();
        std::filesystem::remove_all(dir_);
    }

    // The display the application opens: the test's own when it has one, else a new Xvfb.
    std::optional<std::string> display() {
        if (const char* existing = std::getenv("DISPLAY"); existing && *existing) return existing;
        xvfb_.emplace();
        if (!xvfb_->ready()) return std::nullopt;
        return xvfb_->name();
    }

    void launch(const std::string& display_name) {
        const std::map<std::string, std::string> environment{
            {"DISPLAY", display_name},
            {"HOME", dir_.string()},
            {"XDG_DATA_HOME", (dir_ / "data").string()},
            {"XDG_CONFIG_HOME", (dir_ / "config").string()},
            {"XDG_CACHE_HOME", (dir_ / "cache").string()},
            {"XDG_RUNTIME_DIR", dir_.string()},
            {"DBUS_SESSION_BUS_ADDRESS", ""},
            {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
            {"TARNWELL_ENDPOINTS", (dir_ / "endpoints.json").string()},
            {"SSL_CERT_FILE", test_support::TestCa::shared().ca_file()},
            {"NTFY_TOKEN", "e2e-token"},
            {"NTFY_TOPIC", "tarnwell-e2e"},
            {"NO_COLOR", "1"},
            // No GPU under Xvfb: WebKit draws in its own process without DMA-BUF buffers.
            {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
        };
        const test_support::ChildOptions options{.directory = std::nullopt, .merge_error_output = true};
        app_ = std::make_unique<ChildProcess>(TARNWELL_DRIVEN_APP, std::vector<std::string>{}, environment, options);
    }

    void snapshot(const std::string& name) { EXPECT_TRUE(driver().snapshot(artifacts_ / name)) << name; }
    WindowDriver& driver() { return *driver_; }

    std::string log_tail() const {
        std::string text;
        const auto& lines = app_->lines();
        for (std::size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i) text += lines[i] + "\n";
        return text;
    }

    test_support::FakeRpcNode rpc_;
    std::optional<test_support::VirtualDisplay> xvfb_;
    std::unique_ptr<ChildProcess> app_;
    std::unique_ptr<WindowDriver> driver_;
    std::filesystem::path artifacts_;
};

TEST_F(WindowSessionTest, SetUpInThePageThenOneTradeStartedAndStoppedFromTheDashboard) {
    const auto display_name = display();
    if (!display_name) GTEST_SKIP() << "no display: " << xvfb_->failure();
    launch(*display_name);
    driver_ = std::make_unique<WindowDriver>(*app_);

    // Set-up: welcome, connect, agent created by the backend, funded account, approval.
    ASSERT_TRUE(driver().wait_for_text("Welcome to Tarnwell", 60s)) << log_tail();
    snapshot("window-welcome.png");
    ASSERT_TRUE(driver().click("Get Started"));
    ASSERT_TRUE(driver().click("Connect Wallet"));
    ASSERT_TRUE(driver().wait_for_text("Trading Agent Created")) << log_tail();
    const auto agent = driver().value("testIdText('agent-address')");
    ASSERT_TRUE(agent && agent->is_string());
    const std::string agent_address = lower(agent->get<std::string>());
    ASSERT_TRUE(driver().click("Continue"));
    ASSERT_TRUE(driver().wait_for_text("Your Hyperliquid account is funded.")) << log_tail();
    snapshot("window-funded.png");
    ASSERT_TRUE(driver().click("Finish Setup"));
    ASSERT_TRUE(driver().click("Authorize Agent"));
    ASSERT_TRUE(driver().wait_for_text("You're All Set")) << log_tail();
    ASSERT_TRUE(driver().click("Go to Dashboard"));
    ASSERT_TRUE(driver().wait_until("testId('dashboard')")) << log_tail();

    // Leverage 10 on the slider's keyboard: stop 100 bps, take-profit 320 bps.
    ASSERT_TRUE(driver().wait_until("document.querySelector('[role=slider]')"));
    // One key a script: the slider takes each step from the value the last one rendered.
    const std::string press = "document.querySelector('[role=slider]').dispatchEvent("
                              "new KeyboardEvent('keydown', { key: KEY, bubbles: true }))";
    const auto key = [&](const std::string& name, const std::string& leverage) {
        std::string script = press;
        script.replace(script.find("KEY"), 3, json(name).dump());
        driver().value(script);
        return driver().wait_until("testIdText('leverage') === '" + leverage + "'", 5s);
    };
    ASSERT_TRUE(key("Home", "1x")) << driver().shown("testIdText('leverage')");
    for (int step = 2; step <= 10; ++step)
        ASSERT_TRUE(key("ArrowRight", std::to_string(step) + "x")) << driver().shown("testIdText('leverage')");
    ASSERT_TRUE(driver().wait_until("testIdText('leverage') === '10x'")) << driver().shown("testIdText('leverage')");
    EXPECT_EQ(driver().shown("testIdText('stop-distance')"), R"("100 bps")");
    EXPECT_EQ(driver().shown("testIdText('take-profit-distance')"), R"("320 bps")");
    snapshot("window-dashboard-idle.png");

    // One trade: a sweep entry, then a rally through the take-profit.
    ASSERT_TRUE(driver().click("Start Engine"));
    ASSERT_TRUE(driver().wait_until("(testIdText('status-pill') || '').toUpperCase().includes('LIVE')")) << log_tail();
    const auto played = session(
        sweep_session({{.sim_minutes = 8.0, .move_bps = 400.0, .noise_bps = 0.0, .bursts = true}}), 97'000.5, 11);
    player_->play(played);
    ASSERT_TRUE(test_support::eventually([&] { return player_->position().has_value(); },
                                         std::chrono::milliseconds(kAfterOffsetMs + 5'000)))
        << log_tail();
    EXPECT_TRUE(driver().wait_until("testIdText('position-direction') === 'LONG'", 10s))
        << driver().shown("testIdText('position-direction')");
    snapshot("window-dashboard-position.png");
    player_->finish();
    ASSERT_TRUE(test_support::eventually([&] { return !player_->position().has_value(); }, 10s));
    // The trade log and the statistics are read every 10 s.
    EXPECT_TRUE(driver().wait_until("(testIdText('trade-log') || '').includes('take_profit')", 15s))
        << driver().shown("testIdText('trade-log')");
    EXPECT_TRUE(driver().wait_until("/^\\+\\$[1-9]/.test(testIdText('total-pnl') || '')", 15s))
        << driver().shown("testIdText('total-pnl')");
    snapshot("window-dashboard-after-exit.png");

    ASSERT_TRUE(driver().click("Stop Engine"));
    ASSERT_TRUE(driver().wait_until("(testIdText('status-pill') || '').toUpperCase().includes('STOPPED')"));
    // The telemetry writer stores what the engine sent before it stopped.
    std::this_thread::sleep_for(1500ms);
    snapshot("window-dashboard-stopped.png");
    driver().close();
    EXPECT_EQ(app_->wait(20s), 0) << log_tail();

    // The exchange: the wallet approved the backend's agent; every other action was the agent's.
    const auto actions = exchange_.actions();
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(actions.front().action.value("type", ""), "approveAgent");
    EXPECT_EQ(actions.front().signer, kWalletAddress);
    EXPECT_EQ(lower(actions.front().action.value("agentAddress", "")), agent_address);
    std::size_t exchange_requests = 0;
    for (const auto& request : exchange_.server().requests()) exchange_requests += request.target == "/exchange";
    EXPECT_EQ(exchange_requests, actions.size()) << "an action's signature did not verify";
    for (std::size_t i = 1; i < actions.size(); ++i) EXPECT_EQ(actions[i].signer, agent_address);
    const auto orders = order_actions();
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_TRUE(orders[0]["orders"][0]["b"].get<bool>());
    EXPECT_TRUE(orders[1]["orders"][0]["r"].get<bool>());

    // The push service heard of the entry and the exit.
    const auto titles = notification_titles();
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_TRUE(titles[0].starts_with("BTC LONG entry filled")) << titles[0];
    EXPECT_TRUE(titles[1].starts_with("BTC LONG exit | ")) << titles[1];

    // The store: the set-up's addresses, the trade, its orders and the one-second rows.
    const auto trades = query_rows(database_file_, "SELECT direction, exit_reason, coin, pnl FROM trades");
    ASSERT_EQ(trades.size(), 1u);
    EXPECT_EQ(trades[0][0], "long");
    EXPECT_EQ(trades[0][1], "take_profit");
    EXPECT_EQ(trades[0][2], "BTC");
    EXPECT_GT(std::stod(trades[0][3]), 0.0);
    const auto order_rows = query_rows(database_file_, "SELECT event FROM orders ORDER BY timestamp, rowid");
    std::vector<std::string> events;
    for (const auto& row : order_rows) events.push_back(row[0]);
    EXPECT_EQ(events, (std::vector<std::string>{"placed", "entry_filled", "exit_placed", "exit_filled"}));
    const auto counts = query_rows(database_file_,
                                   "SELECT (SELECT count(*) FROM indicators), (SELECT count(*) FROM signal), "
                                   "(SELECT count(*) FROM heartbeat WHERE position_state = 'open')");
    EXPECT_GT(std::stoi(counts[0][0]), 30);
    EXPECT_GT(std::stoi(counts[0][1]), 30);
    EXPECT_GT(std::stoi(counts[0][2]), 0);
}

}  // namespace
}  // namespace e2e
