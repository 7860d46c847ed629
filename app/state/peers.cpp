/*
 * Builds the peers from a single copy of the endpoints, so all addresses come from the same set
 * even if it is replaced meanwhile.
 */
#include "app/state/peers.hpp"

#include "app/settings/endpoints.hpp"

namespace tarnwell {

Peers peers_from_settings() {
    const settings::Endpoints endpoints = settings::endpoints();
    Peers peers;
    peers.exchange_mainnet = {endpoints.exchange_mainnet_http, endpoints.exchange_mainnet_ws, {}};
    peers.exchange_testnet = {endpoints.exchange_testnet_http, endpoints.exchange_testnet_ws, {}};
    peers.ntfy_base = endpoints.ntfy_base;
    return peers;
}

platform::exchange::Network exchange_network(Network network) {
    // Mapped by name, so the two enums need not share numeric values.
    return network == Network::Testnet ? platform::exchange::Network::Testnet : platform::exchange::Network::Mainnet;
}

}  // namespace tarnwell
