#pragma once
// Where the exchange lives, per network. These compiled-in settings are the only place the
// exchange's addresses appear. Every component that talks to the exchange takes an
// `Endpoints` value, so tests override them by passing loopback fakes (with the fake's CA
// in `trust`); there is no global switch and no way to turn verification off.

#include "platform/exchange/network.hpp"
#include "platform/net/tls.hpp"

#include <string>

namespace platform::exchange_client {

using exchange::Network;

struct Endpoints {
    std::string http_base;  // "/info" and "/exchange" are appended
    std::string ws_url;     // the subscription endpoint, path "/ws"
    net::TlsTrust trust;    // system store by default
};

inline Endpoints endpoints_for(Network network) {
    if (network == Network::Testnet)
        return {"https://api.hyperliquid-testnet.xyz", "wss://api.hyperliquid-testnet.xyz/ws", {}};
    return {"https://api.hyperliquid.xyz", "wss://api.hyperliquid.xyz/ws", {}};
}

}  // namespace platform::exchange_client
