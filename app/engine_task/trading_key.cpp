/*
 * Chooses the signer in order of preference: the agent wallet in the store, then PRIVATE_KEY, then
 * a newly generated key. Only a malformed PRIVATE_KEY or a failed generation is returned as an
 * error. The log gets addresses, not key text.
 */
#include "app/engine_task/trading_key.hpp"

#include "app/wallet/wallet.hpp"
#include "platform/crypto/private_key.hpp"
#include "platform/env/environment.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace tarnwell::engine_task {
namespace {

constexpr std::string_view log_target = "tarnwell_app::engine_task";

}  // namespace

platform::Result<std::shared_ptr<const platform::exchange::Signer>> trading_key(db::Database& store) {
    using platform::crypto::lower_hex_text;
    using platform::exchange::Signer;
    // Taken even when an agent key makes it unused; the next start reads ".env" again.
    const auto env_key = platform::env::take_secret("PRIVATE_KEY");
    // Any failure to load counts as having no agent and is only logged, so the environment key
    // gets its turn.
    auto agent = wallet::load_agent_signer(store);
    if (agent) {
        platform::log::info(log_target, "loaded agent wallet from DB", {{"address", lower_hex_text((*agent)->address())}});
        return std::move(agent).value();
    }
    platform::log::warn(log_target, "could not load agent wallet from DB", {{"error", agent.message()}});
    // A value that is not UTF-8 counts as unset.
    if (env_key && platform::text::is_valid_utf8(env_key->text())) {
        auto key = platform::crypto::PrivateKey::parse_hex(env_key->text());
        // A malformed key ends the start instead of falling through to a random one. The message
        // leaves the value out.
        if (!key) return platform::make_error("PRIVATE_KEY must be a valid hex private key");
        auto signer = std::make_shared<const Signer>(std::move(key).value());
        platform::log::info(log_target, "loaded trading key from environment",
                            {{"address", lower_hex_text(signer->address())}});
        return std::shared_ptr<const Signer>(std::move(signer));
    }
    platform::log::warn(log_target, "no agent wallet or PRIVATE_KEY \u2014 using random key, trading disabled");
    // Lets the engine start without a configured key. The key is not stored here, so the address
    // differs from start to start.
    auto key = platform::crypto::PrivateKey::generate();
    if (!key) return key.error();
    return std::shared_ptr<const Signer>(std::make_shared<const Signer>(std::move(key).value()));
}

}  // namespace tarnwell::engine_task
