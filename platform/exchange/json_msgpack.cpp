/*
 * Turns a JSON tree into MessagePack bytes by walking it depth first, writing each container's
 * header before its contents. The whole walk appends to one buffer, and the first value with no
 * encoding stops it, so a caller receives either the complete encoding or an error, not a partial
 * buffer.
 */
#include "platform/exchange/json_msgpack.hpp"

#include "platform/exchange/msgpack_writer.hpp"

namespace platform::exchange {
namespace {

bool encode(const nlohmann::ordered_json& value, MsgpackWriter& writer) {
    using Type = nlohmann::ordered_json::value_t;
    switch (value.type()) {
        case Type::null: writer.nil(); return true;
        case Type::boolean: writer.boolean(value.get<bool>()); return true;
        // Both integer kinds give the same bytes for the same non-negative value, because
        // signed_int hands those to the unsigned forms.
        case Type::number_unsigned: writer.unsigned_int(value.get<std::uint64_t>()); return true;
        case Type::number_integer: writer.signed_int(value.get<std::int64_t>()); return true;
        case Type::number_float: writer.float64(value.get<double>()); return true;
        case Type::string: writer.string(value.get_ref<const std::string&>()); return true;
        case Type::array:
            writer.array_header(value.size());
            for (const auto& item : value) {
                if (!encode(item, writer)) return false;
            }
            return true;
        case Type::object:
            writer.map_header(value.size());
            // Iteration follows insertion order; sorting the keys here would change the bytes and
            // therefore the hash.
            for (const auto& [key, item] : value.items()) {
                writer.string(key);
                if (!encode(item, writer)) return false;
            }
            return true;
        case Type::binary:
        case Type::discarded: return false;
    }
    return false;
}

}  // namespace

Result<std::vector<std::uint8_t>> msgpack_of(const nlohmann::ordered_json& value) {
    std::vector<std::uint8_t> bytes;
    MsgpackWriter writer(bytes);
    if (!encode(value, writer)) return Error{"action holds a value MessagePack cannot carry"};
    return bytes;
}

}  // namespace platform::exchange
