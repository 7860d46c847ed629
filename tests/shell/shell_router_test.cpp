/*
 * Drives the shell without a window and checks where a page's command ends up: refused for its
 * origin, handed to the application's dispatcher, or checked against the grant and run by a
 * built-in service. It also follows events the other way, from emit to the page, which receives
 * them only while it listens. The fixture builds a shell whose dispatcher and setup record what
 * reached them, and call() sends one command and waits for its outcome. The last test needs no
 * shell and checks the script text that carries an event.
 */
#include "platform/log/capture.hpp"
#include "platform/shell/app_settings.hpp"
#include "platform/shell/event_script.hpp"
#include "platform/shell/headless_shell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace platform::shell {
namespace {

using namespace std::chrono_literals;

class HeadlessShellTest : public ::testing::Test {
protected:
    // make_config stores lambdas that capture this and write to dispatched and setups. shell is
    // declared after both members, so they exist before it is built and outlive it.
    HeadlessShellTest() : shell(make_config()) {}

    ShellConfig make_config() {
        auto settings = application_settings();
        EXPECT_TRUE(settings.ok());
        ShellConfig config;
        config.settings = std::move(*settings);
        // Returning true means the command was taken, even if the answer comes later; false makes
        // the shell answer "not found". The name is recorded in either case, so a test can see
        // what got this far.
        config.dispatcher = [this](Invocation& call) {
            dispatched.push_back(call.command);
            if (call.command == "start_bot") {
                call.responder.resolve(nullptr);
                return true;
            }
            if (call.command == "get_status") {
                // Answered later from another thread, as tasks do.
                std::thread([responder = std::move(call.responder)]() mutable {
                    // The delay makes it likely that the dispatcher has returned before the answer
                    // is given. The responder was moved into this thread, so it does not depend on
                    // the call that brought it.
                    std::this_thread::sleep_for(5ms);
                    responder.resolve(nlohmann::json{{"running", false}});
                }).detach();
                return true;
            }
            // Taken but never answered: the responder goes away unresolved with the call, and the
            // page gets an error in place of an endless wait.
            if (call.command == "forgets_to_answer") return true;
            return false;
        };
        // Emits at once, before a page can have registered a listener, so that a test can show the
        // event is not saved up.
        config.setup = [this](Shell& shell) {
            ++setups;
            shell.emit("market-prices", nlohmann::json{{"BTC", 97000.5}});
        };
        return config;
    }

    // Waits on a future because an answer may come from another thread. On success the body is
    // JSON text, on failure it is the plain message.
    CommandOutcome call(const std::string& command, nlohmann::json args = nlohmann::json::object(),
                        bool app_origin = true) {
        auto future = shell.invoke(command, std::move(args), app_origin);
        EXPECT_EQ(future.wait_for(5s), std::future_status::ready) << command;
        return future.get();
    }

    std::vector<std::string> dispatched;
    int setups = 0;
    HeadlessShell shell;
};

TEST_F(HeadlessShellTest, ForeignOriginIsRefusedBeforeAnythingRuns) {
    log::Capture capture;
    // One application command, one service command and one event command, so the origin check is
    // shown to come before all three routes.
    for (const std::string command : {"start_bot", "plugin:window|close", "plugin:event|listen"}) {
        const auto outcome = call(command, {{"event", "market-prices"}}, false);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.body, "Command " + command + " not allowed by ACL");
    }
    EXPECT_TRUE(dispatched.empty());
    EXPECT_FALSE(shell.close_requested());
    EXPECT_EQ(capture.with_message("command refused: foreign origin").size(), 3u);
}

TEST_F(HeadlessShellTest, ApplicationCommandsGoToTheDispatcherWithoutTheGrant) {
    // Resolving with nullptr gives the JSON value null, hence the body "null" and not an empty
    // text.
    EXPECT_EQ(call("start_bot", {{"coin", "BTC"}}).body, "null");
    const auto status = call("get_status");
    EXPECT_TRUE(status.ok);
    EXPECT_EQ(status.body, R"({"running":false})");
    const auto unknown = call("Start_bot");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.body, "Command Start_bot not found");
    // The page's command name is echoed cut, whatever its length.
    const auto huge = call(std::string(1 << 20, 'x'));
    EXPECT_EQ(huge.body, "Command " + std::string(256, 'x') + "…(cut from 1048576 bytes) not found");
    const auto dropped = call("forgets_to_answer");
    EXPECT_FALSE(dropped.ok);
    EXPECT_EQ(dropped.body, "command forgets_to_answer was dropped without an answer");
    EXPECT_EQ(dispatched, (std::vector<std::string>{"start_bot", "get_status", "Start_bot", std::string(1 << 20, 'x'),
                                                    "forgets_to_answer"}));
}

TEST_F(HeadlessShellTest, ServiceCommandsAreCheckedAgainstTheGrant) {
    // The two refusals differ on purpose: a command outside the grant gets the ACL message, and
    // one that is granted but has no implementation gets "not found". The grant is thus consulted
    // first.
    const auto hidden = call("plugin:window|hide");
    EXPECT_EQ(hidden.body, "Command plugin:window|hide not allowed by ACL");
    // Granted, but no service here implements it.
    const auto menu = call("plugin:menu|new");
    EXPECT_EQ(menu.body, "Command plugin:menu|new not found");
    EXPECT_EQ(call("plugin:app|version").body, "\"0.1.41\"");
    EXPECT_EQ(call("plugin:app|name").body, "\"Tarnwell\"");
    EXPECT_EQ(call("plugin:window|title").body, "\"Tarnwell\"");
    EXPECT_EQ(call("plugin:window|inner_size").body, R"({"height":800,"width":1280})");
    // The new size is read back through inner_size, so the state is kept between calls. height is
    // printed before width because the JSON library sorts object keys.
    EXPECT_TRUE(call("plugin:window|set_size", {{"value", {{"Logical", {{"width", 1000}, {"height", 700}}}}}}).ok);
    EXPECT_EQ(call("plugin:window|inner_size").body, R"({"height":700,"width":1000})");
    EXPECT_TRUE(call("plugin:window|close").ok);
    EXPECT_TRUE(shell.close_requested());
    // Names that start with "plugin:" stay away from the application's dispatcher, including those
    // no service implements.
    EXPECT_TRUE(dispatched.empty());
}

TEST_F(HeadlessShellTest, EventsReachThePageOnlyWhileItListens) {
    // Started twice on purpose: setup must run a single time.
    shell.start();
    shell.start();
    EXPECT_EQ(setups, 1);
    EXPECT_TRUE(shell.pushed_events().empty()) << "no listener yet";

    // The body is the listener's id as decimal text, which the unlisten call further down turns
    // back into a number.
    const auto id = call("plugin:event|listen", {{"event", "market-prices"}});
    ASSERT_TRUE(id.ok);
    shell.emit("market-prices", nlohmann::json{{"ETH", 3412.25}});
    // Nobody listens to "other", so it leaves no trace among the events below.
    shell.emit("other", nlohmann::json{{"x", 1}});
    // An event emitted by the page takes the same way back to the page's listeners as one from the
    // application.
    EXPECT_TRUE(call("plugin:event|emit", {{"event", "market-prices"}, {"payload", {{"SOL", 1.5}}}}).ok);
    auto events = shell.pushed_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, "market-prices");
    EXPECT_EQ(events[0].payload_json, R"({"ETH":3412.25})");
    EXPECT_EQ(events[1].payload_json, R"({"SOL":1.5})");

    EXPECT_TRUE(call("plugin:event|unlisten", {{"event", "market-prices"}, {"eventId", std::stoi(id.body)}}).ok);
    shell.emit("market-prices", nlohmann::json{{"ETH", 1.0}});
    EXPECT_EQ(shell.pushed_events().size(), 2u);

    EXPECT_TRUE(call("plugin:event|listen", {{"event", "market-prices"}}).ok);
    // Reloading forgets the listener registered just before, but the events already pushed stay
    // readable, so the count remains 2.
    shell.reload_page();
    shell.emit("market-prices", nlohmann::json{{"ETH", 2.0}});
    EXPECT_EQ(shell.pushed_events().size(), 2u) << "a new page listens afresh";

    const auto missing = call("plugin:event|listen");
    EXPECT_EQ(missing.body,
              "invalid args `event` for command `plugin:event|listen`: command plugin:event|listen missing required key event");
}

TEST_F(HeadlessShellTest, KeptEventsAreBoundedAndALatestValueIsKeptOnce) {
    ASSERT_TRUE(call("plugin:event|listen", {{"event", "market-prices"}}).ok);
    ASSERT_TRUE(call("plugin:event|listen", {{"event", "tick"}}).ok);
    // Each round sends a tick and then a price. The ticks compete for the bounded space, whereas
    // the price replaces its predecessor and takes a single place.
    for (int n = 0; n < 20'000; ++n) {
        shell.emit("tick", nlohmann::json{{"n", n}});
        shell.emit_newest("market-prices", [n] { return nlohmann::json{{"n", n}}; });
    }
    const auto events = shell.pushed_events();
    ASSERT_EQ(events.size(), HeadlessShell::kKeptEvents);
    // The kept price stands at the end, not at the place of the first one, because it was sent
    // after the last tick.
    EXPECT_EQ(events.back().event, "market-prices");
    EXPECT_EQ(events.back().payload_json, R"({"n":19999})");
    // The rest are the newest ticks, in order.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].event, "tick");
        // With k for kKeptEvents, one place goes to the price and k - 1 to ticks. The first tick
        // kept is 20000 - k + 1, and at the last index, i = k - 2, the sum gives 19999.
        EXPECT_EQ(events[i].payload_json,
                  nlohmann::json({{"n", 20'000 - int(HeadlessShell::kKeptEvents) + 1 + int(i)}}).dump());
    }

    // Without a listener the payload is never built.
    bool built = false;
    // emit_newest takes a function instead of a value so that the cost of building the payload
    // arises only when somebody listens.
    shell.emit_newest("unheard", [&] {
        built = true;
        return nlohmann::json(nullptr);
    });
    EXPECT_FALSE(built);
}

TEST_F(HeadlessShellTest, OpenUrlHonoursTheScopes) {
    EXPECT_TRUE(call("plugin:opener|open_url", {{"url", "https://example.org/docs"}}).ok);
    EXPECT_TRUE(call("plugin:opener|open_url", {{"url", "mailto:a@example.org"}}).ok);
    const auto file = call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}});
    EXPECT_FALSE(file.ok);
    EXPECT_EQ(file.body, "Not allowed to open url file:///etc/passwd");
    // The refused address is absent here, so the scope check comes before the opening; the two
    // others appear in call order.
    EXPECT_EQ(shell.opened_urls(), (std::vector<std::string>{"https://example.org/docs", "mailto:a@example.org"}));
}

TEST_F(HeadlessShellTest, UpdaterWithoutAKeyOffersNothing) {
    const auto check = call("plugin:updater|check");
    EXPECT_TRUE(check.ok);
    EXPECT_EQ(check.body, "null");
    // The check handed out no resource, so 7 names nothing, and both services reject it with the
    // same text.
    EXPECT_EQ(call("plugin:updater|install", {{"rid", 7}}).body, "resource id 7 is invalid");
    EXPECT_EQ(call("plugin:resources|close", {{"rid", 7}}).body, "resource id 7 is invalid");
    EXPECT_TRUE(call("plugin:process|restart").ok);
    // Here a restart is only counted; the test process carries on.
    EXPECT_EQ(shell.restart_requests(), 1);
}

// The name contains a quote and a closing bracket that would end the string and run alert(1) if
// pasted in as they are. Serialized, they stay inside the literal. The payload is inserted
// unchanged as an object literal, so it has to be valid JSON already; U+2028 and "</script>" pass
// through as they are.
TEST(EventScript, NameAndPayloadAreSerializerOutput) {
    const nlohmann::json payload = {{"text", "</script>\"'\\\u2028"}};
    const std::string script =
        event_dispatch_script("a\"); alert(1); (\"", payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    EXPECT_EQ(script,
              "window.dispatchEvent(new CustomEvent(\"tarnwell:a\\\"); alert(1); (\\\"\", {detail: "
              "{\"text\":\"</script>\\\"'\\\\\u2028\"}}));");
}

}  // namespace
}  // namespace platform::shell
