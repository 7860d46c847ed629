/*
 * Prepares and starts the headless executable so that all it reads, writes and connects to belongs
 * to the test. write_endpoints must come before launch_headless with the same `dir`, since the
 * child's environment only names the file the first one writes. The caller keeps both fakes and
 * the folder alive while the child runs.
 */
#include "tests/e2e/headless_child.hpp"

#include "tests/support/test_ca.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <optional>
#include <vector>

namespace e2e {

void write_endpoints(const std::filesystem::path& dir, test_support::FakeExchange& exchange,
                     test_support::FakePushServer& push) {
    // A loopback port where normally nothing listens: a request to a peer that has no fake fails
    // on this machine instead of reaching a real service.
    const std::string nowhere = "https://127.0.0.1:1";
    const nlohmann::json endpoints{{"exchange_mainnet_http", exchange.http_base()},
                                   {"exchange_mainnet_ws", exchange.ws_url()},
                                   {"exchange_testnet_http", nowhere},
                                   {"exchange_testnet_ws", "wss://127.0.0.1:1/ws"},
                                   {"rpc_mainnet", nowhere},
                                   {"rpc_testnet", nowhere},
                                   {"ntfy_base", push.base_url()},
                                   {"updater_manifest", nowhere + "/latest.json"}};
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // child can read it. `dir` must already exist: ofstream creates no folders.
    std::ofstream(dir / "endpoints.json") << endpoints.dump();
}

std::unique_ptr<test_support::ChildProcess> launch_headless(const std::string& executable,
                                                            const std::filesystem::path& dir,
                                                            const std::string& push_token,
                                                            const std::string& push_topic,
                                                            const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> environment{
        {"HOME", dir.string()},
        {"XDG_DATA_HOME", (dir / "data").string()},
        {"XDG_CONFIG_HOME", (dir / "config").string()},
        {"DBUS_SESSION_BUS_ADDRESS", ""},
        {"TARNWELL_ENDPOINTS", (dir / "endpoints.json").string()},
        {"SSL_CERT_FILE", test_support::TestCa::shared().ca_file()},
        {"PRIVATE_KEY", kAgentKeyHex},
        {"NTFY_TOKEN", push_token},
        {"NTFY_TOPIC", push_topic},
        {"NO_COLOR", "1"},
    };
    // Assignment, not insert: a name given in `extra` replaces the value set above.
    for (const auto& [name, value] : extra) environment[name] = value;
    const test_support::ChildOptions options{.directory = std::nullopt, .merge_error_output = true};
    return std::make_unique<test_support::ChildProcess>(executable, std::vector<std::string>{"--headless"},
                                                        environment, options);
}

}  // namespace e2e
