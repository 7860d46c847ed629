#pragma once
// The exchange as the order path sees it: one immediate-or-cancel order per signed action,
// one cancel by client order id, and the account's perpetual positions. The engine reaches
// the exchange only through this, so its logic runs against a scripted gateway in tests.

#include "core/ingestion/events.hpp"
#include "platform/exchange/actions.hpp"
#include "platform/exchange/client_order_id.hpp"
#include "platform/exchange_client/exchange_reply.hpp"
#include "platform/result/result.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brackwater {

using platform::exchange::ClientOrderId;
using platform::exchange_client::OrderStatus;

// One position of the account as the exchange reports it; quantities are decimal texts.
struct ExchangePosition {
    std::string coin;
    std::string szi;  // signed size
    std::optional<std::string> entry_px;
};

class ExchangeGateway {
public:
    virtual ~ExchangeGateway() = default;

    // Signs one "order" action holding only `order` (grouping "na", nonce = calendar ms) and
    // posts it; the order statuses of the reply.
    virtual boost::asio::awaitable<platform::Result<std::vector<OrderStatus>>> place_order(
        const platform::exchange::Order& order) = 0;

    // Signs and posts one "cancelByCloid" action; any cancel reply is a success.
    virtual boost::asio::awaitable<platform::Result<void>> cancel_by_cloid(std::uint32_t asset,
                                                                           const ClientOrderId& cloid) = 0;

    // The account's positions, of the DEX named by `dex` (the main DEX when absent).
    virtual boost::asio::awaitable<platform::Result<std::vector<ExchangePosition>>> positions(
        const Address& account, std::optional<std::string> dex) = 0;
};

}  // namespace brackwater
