/*
 * Pins down which calls a page may make, which addresses it may open and how the patterns behind
 * such rules match. The first test reads the whole grant table; the others go through
 * check_permission, whose result is either the matching entries or a refusal message. Those
 * entries are then the input of check_open_url, so a URL is judged only after the command itself
 * was granted. The glob cases test the matcher on its own.
 */
#include "platform/shell/glob.hpp"
#include "platform/shell/permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace platform::shell {
namespace {

TEST(Grant, CommandsPerServiceAsGranted) {
    // The rows add up to 100 commands. Granting or withdrawing a command means changing its
    // service's count here, and a service without a row also fails the comparison.
    const std::map<std::string, int> expected{
        {"app", 7},  {"event", 4},     {"image", 5}, {"menu", 22},    {"opener", 2},   {"path", 8},
        {"process", 1}, {"resources", 1}, {"tray", 11}, {"updater", 4}, {"webview", 4}, {"window", 31},
    };
    std::map<std::string, int> counted;
    // Holds views into the command names of the table, not copies, so the table must outlive the
    // set.
    std::set<std::string_view> names;
    for (const auto& grant : allowed_commands()) {
        ++counted[std::string(service_of(grant.command))];
        names.insert(grant.command);
        for (const auto& entry : grant.entries) {
            // Every entry is limited to local calls from the window "main"; a wider entry fails
            // here even if the counts stay the same.
            EXPECT_EQ(entry.context, CallOrigin::Local) << grant.command;
            EXPECT_EQ(entry.window_pattern, "main") << grant.command;
        }
    }
    EXPECT_EQ(counted, expected);
    // The set swallows duplicates, so a repeated command makes it smaller than the table.
    EXPECT_EQ(names.size(), allowed_commands().size()) << "a command is granted twice";
    // The lookup is a binary search.
    EXPECT_TRUE(std::is_sorted(allowed_commands().begin(), allowed_commands().end(),
                               [](const CommandGrant& a, const CommandGrant& b) { return a.command < b.command; }));
}

// entries is the number of grant entries expected back; it is not read when allowed is false.
struct CheckCase {
    std::string command;
    std::string window;
    CallOrigin origin;
    bool allowed;
    std::size_t entries;
};

class PermissionCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(PermissionCheck, GrantsExactlyTheListedCalls) {
    const auto& c = GetParam();
    // The window name fills the first two members of CallSite alike, so these cases do not cover a
    // call where the two differ.
    const auto result = check_permission(c.command, CallSite{c.window, c.window, c.origin});
    // Must be an ASSERT: the line after it reads the result's value, which exists only on success.
    ASSERT_EQ(result.ok(), c.allowed);
    if (c.allowed) {
        EXPECT_EQ(result->size(), c.entries);
    } else {
        // The refusal reads the same whether the command, the window or the origin was wrong.
        EXPECT_EQ(result.message(), "Command " + c.command + " not allowed by ACL");
    }
}

// The first row is the base case. The "second" and Remote rows each change one thing in it, and
// hide and set_fullscreen are refused from the right window and origin because they are not
// granted. The last two rows show that names are compared exactly: a capital letter or a trailing
// blank is enough for a refusal. open_url is the case that yields two entries.
INSTANTIATE_TEST_SUITE_P(
    Calls, PermissionCheck,
    ::testing::Values(CheckCase{"plugin:window|close", "main", CallOrigin::Local, true, 1},
                      CheckCase{"plugin:window|hide", "main", CallOrigin::Local, false, 0},
                      CheckCase{"plugin:window|set_fullscreen", "main", CallOrigin::Local, false, 0},
                      CheckCase{"plugin:window|close", "second", CallOrigin::Local, false, 0},
                      CheckCase{"plugin:window|close", "main", CallOrigin::Remote, false, 0},
                      CheckCase{"plugin:updater|check", "main", CallOrigin::Local, true, 1},
                      CheckCase{"plugin:process|restart", "main", CallOrigin::Local, true, 1},
                      CheckCase{"plugin:opener|open_url", "main", CallOrigin::Local, true, 2},
                      CheckCase{"plugin:Window|close", "main", CallOrigin::Local, false, 0},
                      CheckCase{"plugin:window|close ", "main", CallOrigin::Local, false, 0}));

struct UrlCase {
    std::string url;
    bool allowed;
};

class OpenUrlScope : public ::testing::TestWithParam<UrlCase> {};

TEST_P(OpenUrlScope, AllowsWebMailAndPhoneAddressesOnly) {
    const auto& c = GetParam();
    // Fetched with the same call site a real request would have, since the URL patterns come from
    // these entries and not from a list of the test's own.
    const auto grant = check_permission("plugin:opener|open_url", CallSite{"main", "main", CallOrigin::Local});
    ASSERT_TRUE(grant.ok());
    const auto result = check_open_url(c.url, *grant);
    EXPECT_EQ(result.ok(), c.allowed) << c.url;
    if (!c.allowed) {
        EXPECT_EQ(result.message(), "Not allowed to open url " + c.url);
    }
}

// The allowed schemes are https, http, mailto and tel. The row with a leading blank shows that the
// match starts at the first character and that nothing is trimmed.
INSTANTIATE_TEST_SUITE_P(Urls, OpenUrlScope,
                         ::testing::Values(UrlCase{"https://example.org/trade/BTC", true},
                                           UrlCase{"http://example.com/a/b?c=d#e", true},
                                           UrlCase{"mailto:support@example.com", true},
                                           UrlCase{"tel:+441234567", true},
                                           UrlCase{"file:///etc/passwd", false},
                                           UrlCase{"javascript:alert(1)", false},
                                           UrlCase{"ftp://example.com/x", false},
                                           UrlCase{"tarnwell://localhost/index.html", false},
                                           UrlCase{" https://example.com", false}));

struct GlobCase {
    std::string pattern;
    std::string text;
    bool matches;
};

class Glob : public ::testing::TestWithParam<GlobCase> {};

TEST_P(Glob, MatchesWholeStrings) {
    const auto& c = GetParam();
    EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " vs " << c.text;
}

INSTANTIATE_TEST_SUITE_P(Patterns, Glob,
                         ::testing::Values(GlobCase{"https://*", "https://a/b/c", true},  // "*" spans "/"
                                           GlobCase{"https://*", "https://", true},
                                           GlobCase{"https://*", "http://a", false},
                                           GlobCase{"*.js", "assets/x/y.js", true},
                                           GlobCase{"a?c", "abc", true},
                                           GlobCase{"a?c", "ac", false},
                                           GlobCase{"a?c", "a\xC3\xA9" "c", true},
                                           GlobCase{"a*b*c", "aXbYc", true},
                                           GlobCase{"a*b*c", "aXbY", false},
                                           GlobCase{"a\\*b", "a*b", true},
                                           GlobCase{"a\\*b", "aXb", false},
                                           GlobCase{"main", "main", true},
                                           GlobCase{"main", "main2", false},
                                           GlobCase{"*", "", true}));

}  // namespace
}  // namespace platform::shell
