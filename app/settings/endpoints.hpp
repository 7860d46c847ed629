#pragma once
// Every outside address the application talks to, compiled in and kept in one place.
// Tests and staging runs point them elsewhere with one mechanism: the environment variable
// TARNWELL_ENDPOINTS naming a JSON file whose members replace the defaults of the same name
// (for example {"exchange_mainnet_http": "https://127.0.0.1:4443"}). TLS stays verified
// whatever the address; plain http and ws are taken only for loopback hosts.

#include "platform/result/result.hpp"

#include <string>

namespace tarnwell::settings {

struct Endpoints {
    std::string exchange_mainnet_http = "https://api.hyperliquid.xyz";
    std::string exchange_mainnet_ws = "wss://api.hyperliquid.xyz/ws";
    std::string exchange_testnet_http = "https://api.hyperliquid-testnet.xyz";
    std::string exchange_testnet_ws = "wss://api.hyperliquid-testnet.xyz/ws";
    std::string rpc_mainnet = "https://arb1.arbitrum.io/rpc";           // Arbitrum One
    std::string rpc_testnet = "https://sepolia-rollup.arbitrum.io/rpc"; // Arbitrum Sepolia
    std::string ntfy_base = "https://ntfy.sh";
    std::string updater_manifest = "https://download.tarnwell.app/latest.json";
    // Empty: updates are switched off (no release key is configured for this build).
    std::string updater_public_key;
};

// Defaults with the members of `json_text` applied; an unknown member or a non-text value
// is an error, so a typo in a test set-up cannot silently reach the real exchange.
platform::Result<Endpoints> apply_overrides(Endpoints defaults, const std::string& json_text);

// A copy of the process-wide endpoints: the compiled-in defaults, overridden once from the file
// named by TARNWELL_ENDPOINTS when `load_endpoints` runs at start-up.
Endpoints endpoints();
platform::Result<void> load_endpoints();
// For tests that run fake peers in-process.
void replace_endpoints(Endpoints value);

}  // namespace tarnwell::settings
