#pragma once
// MessagePack of a JSON action as it arrived, keys in arrival order: what the fake
// exchange hashes to check a signature on an action it did not build.

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result/result.hpp"

namespace platform::exchange {

// Fails for binary values, which JSON text cannot carry.
Result<std::vector<std::uint8_t>> msgpack_of(const nlohmann::ordered_json& value);

}  // namespace platform::exchange
