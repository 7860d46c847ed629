/*
 * Keeps one process-wide set of addresses behind a shared mutex, handing out copies and replacing
 * the set as a whole. load_endpoints reads the file, has apply_overrides check it against the
 * defaults, and stores the result only when every member was accepted. Code that copied an address
 * earlier does not see a later replacement.
 */
#include "app/settings/endpoints.hpp"

#include "platform/env/environment.hpp"

#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include <nlohmann/json.hpp>

namespace tarnwell::settings {
namespace {

struct Store {
    std::shared_mutex mutex;
    Endpoints value;
};

Store& store() {
    static Store instance;
    return instance;
}

}  // namespace

// Works on its own copy of the endpoints, so an error halfway through leaves nothing partly
// applied for the caller.
platform::Result<Endpoints> apply_overrides(Endpoints e, const std::string& json_text) {
    // With exceptions switched off, a syntax error comes back as a discarded value and is reported
    // through the Result.
    const auto json = nlohmann::json::parse(json_text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return platform::make_error("endpoint overrides: not a JSON object");
    std::pair<const char*, std::string*> members[] = {
        {"exchange_mainnet_http", &e.exchange_mainnet_http},
        {"exchange_mainnet_ws", &e.exchange_mainnet_ws},
        {"exchange_testnet_http", &e.exchange_testnet_http},
        {"exchange_testnet_ws", &e.exchange_testnet_ws},
        {"rpc_mainnet", &e.rpc_mainnet},
        {"rpc_testnet", &e.rpc_testnet},
        {"ntfy_base", &e.ntfy_base},
        {"updater_manifest", &e.updater_manifest},
        {"updater_public_key", &e.updater_public_key},
    };
    for (const auto& [key, value] : json.items()) {
        std::string* target = nullptr;
        for (auto& [name, field] : members)
            if (key == name) target = field;
        // For example, {"rpc_mainet": "x"} stops here as unknown, and {"rpc_mainnet": 5} stops at
        // the next check.
        if (target == nullptr) return platform::make_error("endpoint overrides: unknown member " + key);
        if (!value.is_string()) return platform::make_error("endpoint overrides: " + key + " is not text");
        *target = value.get<std::string>();
    }
    return e;
}

Endpoints endpoints() {
    std::shared_lock lock(store().mutex);
    return store().value;
}

platform::Result<void> load_endpoints() {
    const auto path = platform::env::get("TARNWELL_ENDPOINTS");
    // An unset or empty variable counts as success and leaves the store as it is.
    if (!path || path->empty()) return {};
    std::ifstream file(*path);
    if (!file) return platform::make_error("cannot read TARNWELL_ENDPOINTS file " + *path);
    std::stringstream text;
    text << file.rdbuf();
    // Starts from fresh defaults, not from the stored values, so members the file omits return to
    // their defaults.
    auto applied = apply_overrides(Endpoints{}, text.str());
    if (!applied) return applied.error();
    replace_endpoints(std::move(applied).value());
    return {};
}

void replace_endpoints(Endpoints value) {
    std::unique_lock lock(store().mutex);
    store().value = std::move(value);
}

}  // namespace tarnwell::settings
