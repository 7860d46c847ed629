#pragma once
// The wallet commands of the page: make the agent wallet, keep the master address, tell the
// agent's address, and read a wallet's USDC balance on the current network.

#include "app/db/database.hpp"
#include "app/dispatcher/dispatcher.hpp"
#include "platform/net/http_client.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <string>

namespace tarnwell::commands {

Outcome generate_wallet(db::Database& store);                                  // {"address": …}
Outcome save_master_address(db::Database& store, const std::string& address);  // null
Outcome agent_wallet_address(db::Database& store);                             // text or null

// {"balance": …} from the current network's JSON-RPC endpoint and USDC contract.
boost::asio::awaitable<Outcome> check_balance(boost::asio::any_io_executor executor, std::string wallet_address,
                                              platform::net::HttpOptions rpc);

}  // namespace tarnwell::commands
