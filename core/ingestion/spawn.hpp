#pragma once
// Starts the three tasks that feed one engine: the 100 ms timer, the market and account-order
// stream, and the account-equity reader. They are detached; each ends by itself once it finds
// the engine's event channel closed.

#include "core/ingestion/events.hpp"
#include "platform/crypto/address.hpp"
#include "platform/exchange_client/exchange_client.hpp"
#include "platform/runtime/channel.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace brackwater::ingestion {

// `account` is the data-query address; fills before `engine_start_ms` are history. The
// WebSocket endpoint is the client's when the client serves the flagged network, else the
// network's default.
void spawn(const boost::asio::any_io_executor& executor, platform::runtime::Sender<EngineEvent> events,
           platform::crypto::Address account, std::uint64_t engine_start_ms,
           std::shared_ptr<platform::exchange_client::ExchangeClient> client, std::string coin, bool is_testnet);

}  // namespace brackwater::ingestion
