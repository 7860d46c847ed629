#pragma once
// The key an engine run signs with: the stored agent key, else PRIVATE_KEY from the environment
// (".env" included), else a random key that no account approved.

#include "app/db/database.hpp"
#include "platform/exchange/signer.hpp"
#include "platform/result/result.hpp"

#include <memory>

namespace tarnwell::engine_task {

// PRIVATE_KEY is taken out of the environment overlay whichever key wins, so its text does not
// stay in memory; a PRIVATE_KEY that is set, UTF-8 and not a valid key is an error.
platform::Result<std::shared_ptr<const platform::exchange::Signer>> trading_key(db::Database& store);

}  // namespace tarnwell::engine_task
