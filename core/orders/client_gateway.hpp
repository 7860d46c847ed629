#pragma once
// The exchange gateway over the exchange client's HTTP side, signing with the agent key for
// the client's network.

#include "core/orders/exchange_gateway.hpp"
#include "platform/exchange/signer.hpp"
#include "platform/exchange_client/exchange_client.hpp"

#include <memory>

namespace brackwater {

std::shared_ptr<ExchangeGateway> make_client_gateway(
    std::shared_ptr<platform::exchange_client::ExchangeClient> client,
    std::shared_ptr<const platform::exchange::Signer> signer);

}  // namespace brackwater
