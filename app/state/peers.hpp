#pragma once
// How the backend reaches its outside peers: the exchange of each network and the JSON-RPC
// endpoints (whose addresses are in the network settings). Built from the endpoint settings;
// tests build their own with loopback fakes and their CA.

#include "app/network/network.hpp"
#include "platform/exchange_client/endpoints.hpp"
#include "platform/exchange_client/liveness.hpp"
#include "platform/net/http_client.hpp"

#include <memory>
#include <string>

namespace tarnwell {

struct Peers {
    platform::exchange_client::Endpoints exchange_mainnet;
    platform::exchange_client::Endpoints exchange_testnet;
    platform::net::HttpOptions rpc;
    // The push service of the engine's notifications.
    std::string ntfy_base = "https://ntfy.sh";
    platform::net::TlsTrust ntfy_trust;
    // How long the exchange's WebSocket connections may stay quiet.
    platform::exchange_client::Liveness exchange_liveness;
    // New WebSocket connections to the exchange a minute, shared by every copy of these peers.
    std::shared_ptr<platform::runtime::RateWindow> exchange_ws_opens =
        platform::exchange_client::connection_allowance();

    const platform::exchange_client::Endpoints& exchange(Network network) const {
        return network == Network::Testnet ? exchange_testnet : exchange_mainnet;
    }
};

// The process-wide endpoint settings, trusted through the system store.
Peers peers_from_settings();

platform::exchange::Network exchange_network(Network network);

}  // namespace tarnwell
