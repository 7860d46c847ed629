#pragma once
// The process-wide network choice (mainnet or testnet) with its per-network parameters.
// Set at start-up from TARNWELL_NETWORK and at run time by the `set_network` command.

#include "platform/result/result.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

enum class Network : std::uint8_t { Mainnet, Testnet };

std::string_view debug_name(Network network);  // "Mainnet" / "Testnet"

struct NetworkConfig {
    std::string rpc_url;                       // JSON-RPC endpoint of the network's Arbitrum chain
    std::array<std::uint8_t, 20> usdc_address{};  // USDC contract on that chain
};

NetworkConfig config_of(Network network);

// Start-up: `variable` is TARNWELL_NETWORK as read (absent when unset or not UTF-8).
void init_network(const std::optional<std::string>& variable);
void set_network_config(Network network);
bool is_testnet();
NetworkConfig network_config();

// The `set_network` command body: "mainnet" or "testnet" in any letter case.
platform::Result<void> parse_network_name(std::string_view name);

// Unicode lower-casing of UTF-8 text, code point by code point; invalid bytes are kept.
std::string lower_case(std::string_view text);

}  // namespace tarnwell
