#pragma once
// The agent wallet (a key the application makes and keeps protected in the store) and the
// master wallet (the user's own address, kept for the exchange's account queries).

#include "app/db/database.hpp"
#include "platform/crypto/address.hpp"
#include "platform/exchange/signer.hpp"
#include "platform/result/result.hpp"

#include <memory>
#include <string>

namespace tarnwell::wallet {

inline constexpr const char* kAgentKey = "agent_private_key";
inline constexpr const char* kAgentAddress = "agent_wallet_address";
inline constexpr const char* kMasterAddress = "master_wallet_address";

// Draws a new agent key, stores it protected together with its address in one transaction and
// returns the address ("0x" and 40 lower-case digits). Generations are serialised, so the stored
// key and address always belong together.
platform::Result<std::string> generate_agent_wallet(db::Database& store);

// The stored agent key as a signer; a plain 64-hex-digit value from an older store is read too.
platform::Result<std::shared_ptr<const platform::exchange::Signer>> load_agent_signer(db::Database& store);

platform::Result<platform::crypto::Address> load_master_address(db::Database& store);

}  // namespace tarnwell::wallet
