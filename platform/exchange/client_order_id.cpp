/*
 * Converts a 16-byte client order id between an order number, raw bytes and its 0x text, with
 * text() and PrintTo both resting on text_chars.
 */
#include "platform/exchange/client_order_id.hpp"

#include <ostream>

#include "platform/crypto/hex.hpp"

namespace platform::exchange {

ClientOrderId ClientOrderId::from_order_id(std::uint64_t order_id) {
    Bytes bytes{};
    // Shifting puts the lowest byte first whatever the machine's byte order: order id 258 (0x0102)
    // gives bytes 02 01 00 and so on, and its text starts 0x0201.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(order_id >> (8 * i));
    return ClientOrderId(bytes);
}

Result<ClientOrderId> ClientOrderId::parse(std::string_view text) {
    Bytes bytes{};
    if (!text.starts_with("0x") || !crypto::decode_hex(text.substr(2), bytes)) {
        return Error{"client order id must be 0x followed by 32 hexadecimal digits"};
    }
    return ClientOrderId(bytes);
}

std::array<char, ClientOrderId::kTextSize> ClientOrderId::text_chars() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::array<char, kTextSize> out{};
    out[0] = '0';
    out[1] = 'x';
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // The high half goes first: 0xa4 in byte 0 puts 'a' at index 2 and '4' at index 3.
        out[2 + 2 * i] = kDigits[bytes_[i] >> 4];
        out[3 + 2 * i] = kDigits[bytes_[i] & 0x0f];
    }
    return out;
}

std::string ClientOrderId::text() const {
    const auto chars = text_chars();
    return std::string(chars.data(), chars.size());
}

void PrintTo(const ClientOrderId& id, std::ostream* os) { *os << id.text(); }

}  // namespace platform::exchange
