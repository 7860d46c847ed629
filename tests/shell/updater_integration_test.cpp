// The updater against a loopback HTTPS download host with a test CA, driven through the
// shell's updater commands as the page drives them.

#include "platform/shell/app_settings.hpp"
#include "platform/shell/headless_shell.hpp"
#include "platform/shell/update_manifest.hpp"
#include "tests/shell/minisign_signer.hpp"
#include "tests/shell/update_server.hpp"
#include "tests/support/test_ca.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing executable shows up as a
// failed comparison.
std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Gives each test its own authority, server, signing key and temporary directory holding one file,
// the old executable. A test publishes a version, builds a shell from config() and then sends it
// commands through call().
class UpdaterIntegration : public ::testing::Test {
protected:
    UpdaterIntegration() : server(ca) {
        std::string pattern = (fs::temp_directory_path() / "tarnwell-updater-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable buffer, and the path
        // is taken from that buffer afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        directory = pattern;
        executable = directory / "tarnwell";
        // The temporary stream closes at the end of this statement, so the content is written
        // before the mode is set.
        std::ofstream(executable, std::ios::binary) << "old build";
        // Mode 0750 is unlikely to arise by default, so finding it again after an update shows
        // that the old file's mode was carried over.
        fs::permissions(executable, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        // 251 is prime, so the bytes run through 251 different values before repeating, and a lost
        // or swapped piece of the download is likely to change the content.
        for (int i = 0; i < 300000; ++i) new_build.push_back(static_cast<char>((i * 131) % 251));
    }

    ~UpdaterIntegration() override {
        // The error code overload keeps a failed cleanup from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    }

    // Starts from the application's real settings and replaces what ties them to the outside:
    // endpoint, public key and executable path. Without the extra CA file the shell has no reason
    // to accept the test server's certificate.
    ShellConfig config(bool trust_test_ca = true) {
        auto settings = application_settings();
        // The ASSERT macros return without a value, so a function that returns one has to use
        // EXPECT.
        EXPECT_TRUE(settings.ok());
        ShellConfig config;
        config.settings = std::move(*settings);
        config.settings.updater.endpoints = {server.url("/latest.json")};
        config.settings.updater.pubkey = signer.public_key_setting();
        config.executable = executable;
        if (trust_test_ca) config.updater_extra_ca_file = ca.ca_file();
        return config;
    }

    // The served bytes and the signed bytes are separate arguments so that a test can publish a
    // download that does not match its signature. Publishing again replaces the manifest at
    // /latest.json.
    void publish(const std::string& version, const std::string& served, const std::string& signed_bytes) {
        const nlohmann::json manifest = {
            {"version", version},
            {"notes", "Faster start"},
            {"pub_date", "2026-12-01T00:00:00Z"},
            {"platforms",
             {{std::string(update_target()),
               {{"url", server.url("/download/tarnwell-" + version)}, {"signature", signer.sign_for_manifest(signed_bytes)}}}}},
        };
        server.set("/latest.json", {200, manifest.dump(), "application/json"});
        server.set("/download/tarnwell-" + version, {200, served});
    }

    // Turns the asynchronous invoke into a blocking call; a command unanswered after 30 seconds
    // fails the test under its own name.
    static CommandOutcome call(HeadlessShell& shell, const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        auto future = shell.invoke(command, std::move(args));
        EXPECT_EQ(future.wait_for(30s), std::future_status::ready) << command;
        return future.get();
    }

    // Declared before the server because members are constructed in declaration order and the
    // server takes its TLS context from this authority.
    test_support::TestCa ca;
    shell_test::UpdateServer server;
    shell_test::MinisignSigner signer;
    fs::path directory;
    fs::path executable;
    std::string new_build;
};

TEST_F(UpdaterIntegration, ChecksDownloadsVerifiesAndReplacesTheExecutable) {
    publish("0.1.42", new_build, new_build);
    HeadlessShell shell(config());

    const auto check = call(shell, "plugin:updater|check");
    ASSERT_TRUE(check.ok) << check.body;
    const auto offer = nlohmann::json::parse(check.body);
    EXPECT_EQ(offer["version"], "0.1.42");
    EXPECT_EQ(offer["currentVersion"], "0.1.41");
    EXPECT_EQ(offer["body"], "Faster start");
    // The rid names this offer in the commands that follow.
    const auto rid = offer["rid"].get<std::uint32_t>();

    // Installing before downloading is refused, and the refusal leaves the offer usable: the next
    // command succeeds with the same rid.
    EXPECT_EQ(call(shell, "plugin:updater|install", {{"rid", rid}}).body, "the update has not been downloaded");

    const auto installed = call(shell, "plugin:updater|download_and_install", {{"rid", rid}, {"onEvent", "update-1"}});
    ASSERT_TRUE(installed.ok) << installed.body;
    EXPECT_EQ(read_file(executable), new_build);
    EXPECT_EQ(fs::status(executable).permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // The executable is the one entry expected, so leftovers from the download or the replacement
    // would raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(directory), fs::directory_iterator{}), 1) << "a temporary file stayed";

    // Started with the length, pieces adding up to it, then Finished; all on the named channel.
    const auto events = shell.pushed_events();
    // Three is the minimum: the start, at least one piece and the end.
    ASSERT_GE(events.size(), 3u);
    std::size_t received = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].event, "update-1");
        const auto event = nlohmann::json::parse(events[i].payload_json);
        if (i == 0) {
            EXPECT_EQ(event["event"], "Started");
            EXPECT_EQ(event["data"]["contentLength"], new_build.size());
        } else if (i + 1 == events.size()) {
            EXPECT_EQ(event, nlohmann::json({{"event", "Finished"}}));
        } else {
            EXPECT_EQ(event["event"], "Progress");
            received += event["data"]["chunkLength"].get<std::size_t>();
        }
    }
    // The pieces must add up to the 300,000 bytes announced at the start, however the download was
    // split.
    EXPECT_EQ(received, new_build.size());
    EXPECT_TRUE(call(shell, "plugin:resources|close", {{"rid", rid}}).ok);
}

TEST_F(UpdaterIntegration, TamperedDownloadIsRejectedBeforeAnythingMoves) {
    std::string tampered = new_build;
    // Flips one bit and keeps the size, so a length check cannot notice it and the signature has
    // to.
    tampered[1000] ^= 0x20;
    publish("0.1.42", tampered, new_build);
    HeadlessShell shell(config());
    const auto check = call(shell, "plugin:updater|check");
    // The check still succeeds, because the manifest is intact and the mismatch appears once the
    // download is verified.
    ASSERT_TRUE(check.ok) << check.body;
    const auto rid = nlohmann::json::parse(check.body)["rid"].get<std::uint32_t>();
    const auto installed = call(shell, "plugin:updater|download_and_install", {{"rid", rid}, {"onEvent", "update-1"}});
    EXPECT_FALSE(installed.ok);
    EXPECT_EQ(installed.body, "the update's signature does not verify");
    // The old content and a single directory entry show that the rejected bytes neither replaced
    // the executable nor stayed beside it.
    EXPECT_EQ(read_file(executable), "old build");
    EXPECT_EQ(std::distance(fs::directory_iterator(directory), fs::directory_iterator{}), 1);
}

TEST_F(UpdaterIntegration, SameOrOlderVersionOffersNothing) {
    // The running version is 0.1.41, so these are an equal version, an older one and a pre-release
    // of the same version, which ranks below it.
    for (const std::string version : {"0.1.41", "0.1.40", "0.1.41-rc.2"}) {
        publish(version, new_build, new_build);
        HeadlessShell shell(config());
        const auto check = call(shell, "plugin:updater|check");
        EXPECT_TRUE(check.ok) << version << ": " << check.body;
        // Having nothing to offer is a success whose body is JSON null, not an error.
        EXPECT_EQ(check.body, "null") << version;
    }
}

TEST_F(UpdaterIntegration, ServerOutsideTheTrustedAuthoritiesIsRefused) {
    publish("0.1.42", new_build, new_build);
    // The update itself is valid and correctly signed; leaving out the test CA is the sole
    // difference from the successful case.
    HeadlessShell shell(config(false));
    const auto check = call(shell, "plugin:updater|check");
    EXPECT_FALSE(check.ok);
    // Matches the stage of the failure, so an unrelated error such as a refused connection does
    // not pass for the expected one.
    EXPECT_NE(check.body.find("TLS handshake"), std::string::npos) << check.body;
    EXPECT_EQ(read_file(executable), "old build");
}

}  // namespace
}  // namespace platform::shell
