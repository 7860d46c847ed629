/*
 * Carries out gateway calls by building an exchange action or query, awaiting the shared client
 * and passing its result back. Orders and cancels take a fresh nonce from the signer for each
 * post; position reads need no signature, only the account address as text. The client and signer
 * are shared and must not be null, because the methods dereference them unchecked.
 */
#include "core/orders/client_gateway.hpp"

#include <utility>

namespace brackwater {
namespace {

namespace ex = platform::exchange;
namespace xc = platform::exchange_client;
using boost::asio::awaitable;

class ClientGateway final : public ExchangeGateway {
public:
    ClientGateway(std::shared_ptr<xc::ExchangeClient> client, std::shared_ptr<const ex::Signer> signer)
        : client_(std::move(client)), signer_(std::move(signer)) {}

    awaitable<platform::Result<std::vector<OrderStatus>>> place_order(const ex::Order& order) override {
        // The order is copied into an action in the coroutine's own frame, so it stays alive while
        // the post is awaited.
        ex::OrderAction action;
        action.orders.push_back(order);
        co_return co_await client_->place_orders(*signer_, action, signer_->next_nonce());
    }

    awaitable<platform::Result<void>> cancel_by_cloid(std::uint32_t asset, const ClientOrderId& cloid) override {
        ex::CancelByCloidAction action;
        action.cancels.push_back(ex::Cancel{asset, cloid});
        co_return co_await client_->cancel_by_cloid(*signer_, action, signer_->next_nonce());
    }

    awaitable<platform::Result<std::vector<ExchangePosition>>> positions(const Address& account,
                                                                        std::optional<std::string> dex) override {
        auto state = co_await client_->clearinghouse_state(address_text(account), std::move(dex));
        // The error must leave here, since the loop below reads a state that exists only on
        // success.
        if (!state) co_return state.error();
        std::vector<ExchangePosition> positions;
        positions.reserve(state->asset_positions.size());
        for (const auto& asset : state->asset_positions) {
            const auto& p = asset.position;
            // A missing entry price stays absent instead of becoming an empty text.
            positions.push_back(ExchangePosition{
                p.coin, p.szi.text, p.entry_px ? std::optional<std::string>(p.entry_px->text) : std::nullopt});
        }
        co_return positions;
    }

private:
    std::shared_ptr<xc::ExchangeClient> client_;
    std::shared_ptr<const ex::Signer> signer_;
};

}  // namespace

std::shared_ptr<ExchangeGateway> make_client_gateway(std::shared_ptr<xc::ExchangeClient> client,
                                                     std::shared_ptr<const ex::Signer> signer) {
    return std::make_shared<ClientGateway>(std::move(client), std::move(signer));
}

}  // namespace brackwater
