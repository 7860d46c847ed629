#pragma once
// How many USDC a wallet holds on the network's Arbitrum chain: one ERC-20 balanceOf through
// a JSON-RPC eth_call at block "pending", answered in whole tokens (six decimals).

#include "app/network/network.hpp"
#include "platform/net/http_client.hpp"
#include "platform/result/result.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarnwell::wallet {

// balanceOf(address): selector 70a08231, then the address as one right-aligned 32-byte word.
std::array<std::uint8_t, 36> balance_call_data(const std::array<std::uint8_t, 20>& address);

// One 32-byte big-endian word over 10^6; 0 for no bytes at all (no contract at the address).
// Any other length, or a balance beyond 64 bits, is an error: read as 0 or as its first word
// it would show a balance the wallet does not hold.
platform::Result<double> decode_balance(std::span<const std::uint8_t> result);

// The whole command: address and URL checked before anything is sent, one client per call.
boost::asio::awaitable<platform::Result<double>> check_balance(boost::asio::any_io_executor executor,
                                                               NetworkConfig config, std::string wallet_address,
                                                               platform::net::HttpOptions options = {});

}  // namespace tarnwell::wallet
