/*
 * Connects the page's wallet commands to the store and the network. Three of them are single steps
 * on the store that log a failure and add a prefix to its message; the balance is a network
 * request whose error goes back unchanged.
 */
#include "app/commands/wallet/wallet_commands.hpp"

#include "app/network/network.hpp"
#include "app/wallet/balance_check.hpp"
#include "app/wallet/wallet.hpp"
#include "platform/log/log.hpp"

namespace tarnwell::commands {
namespace {

constexpr std::string_view log_target = "tarnwell_app::commands::wallet";

}  // namespace

// The reply and the log carry the address alone. The generator receives the store, and its failure
// reaches the page as "wallet generation failed: ".
Outcome generate_wallet(db::Database& store) {
    auto address = wallet::generate_agent_wallet(store);
    if (!address) {
        platform::log::error(log_target, "generate_wallet failed", {{"error", address.message()}});
        return platform::make_error("wallet generation failed: " + address.message());
    }
    platform::log::info(log_target, "generate_wallet: new agent wallet created", {{"address", *address}});
    return Json{{"address", *address}};
}

// Stores the text as given under one fixed key; the address format is not examined here.
Outcome save_master_address(db::Database& store, const std::string& address) {
    auto stored = store.kv_set(wallet::kMasterAddress, address);
    if (!stored) {
        platform::log::error(log_target, "save_master_address DB write failed", {{"error", stored.message()}});
        return platform::make_error("failed to store master address in DB: " + stored.message());
    }
    platform::log::info(log_target, "master wallet address saved", {{"address", address}});
    return Json(nullptr);
}

// Three results are kept apart: a failed lookup is an error, a key that is not stored gives null,
// and a stored address gives its text.
Outcome agent_wallet_address(db::Database& store) {
    auto address = store.kv_get(wallet::kAgentAddress);
    if (!address) {
        platform::log::error(log_target, "agent_wallet_address lookup failed", {{"error", address.message()}});
        return platform::make_error("failed to look up agent address: " + address.message());
    }
    if (!address->has_value()) return Json(nullptr);
    return Json(**address);
}

boost::asio::awaitable<Outcome> check_balance(boost::asio::any_io_executor executor, std::string wallet_address,
                                              platform::net::HttpOptions rpc) {
    // The network configuration is fetched when the call is made, so one request stays on one
    // network even if the page switches during the wait.
    auto balance = co_await wallet::check_balance(std::move(executor), network_config(), std::move(wallet_address),
                                                  std::move(rpc));
    if (!balance) co_return balance.error();
    co_return Json{{"balance", *balance}};
}

}  // namespace tarnwell::commands
