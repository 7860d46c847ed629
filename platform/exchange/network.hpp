#pragma once
// The exchange network an action is signed for. Always passed explicitly: a signature
// for one network is worthless on the other, and nothing guesses it from a URL.

#include <string_view>

namespace platform::exchange {

enum class Network { Mainnet, Testnet };

// The `source` field of the signed Agent struct: "a" on mainnet, "b" on testnet.
constexpr std::string_view agent_source(Network network) {
    return network == Network::Mainnet ? "a" : "b";
}

}  // namespace platform::exchange
