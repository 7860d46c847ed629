#pragma once
// The headless executable as a child of a test or a soak: its own home, data and configuration
// folders under one directory, an endpoints file pointing at the fake exchange and push service,
// and the trading key the fake exchange knows as its agent.

#include "tests/support/child_process.hpp"
#include "tests/support/fake_exchange.hpp"
#include "tests/support/fake_push_server.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace e2e {

// A throwaway key: the agent the fake exchange knows.
inline constexpr const char* kAgentKeyHex = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

// Writes `dir`/endpoints.json: the fakes for mainnet, nowhere for the rest.
void write_endpoints(const std::filesystem::path& dir, test_support::FakeExchange& exchange,
                     test_support::FakePushServer& push);

// Starts `executable --headless` with `dir` as its home; `extra` adds to its environment.
std::unique_ptr<test_support::ChildProcess> launch_headless(const std::string& executable,
                                                            const std::filesystem::path& dir,
                                                            const std::string& push_token,
                                                            const std::string& push_topic,
                                                            const std::map<std::string, std::string>& extra = {});

}  // namespace e2e
