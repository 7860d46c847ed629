#pragma once
// The 16-byte client order id that ties an exchange order to our own order id.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "platform/result/result.hpp"

namespace platform::exchange {

class ClientOrderId {
public:
    using Bytes = std::array<std::uint8_t, 16>;
    static constexpr std::size_t kTextSize = 34;  // "0x" + 32 digits

    ClientOrderId() = default;  // all zero bytes

    // Bytes 0..7: the order id little-endian; bytes 8..15: zero.
    static ClientOrderId from_order_id(std::uint64_t order_id);
    static ClientOrderId from_bytes(const Bytes& bytes) { return ClientOrderId(bytes); }
    // "0x" followed by exactly 32 hexadecimal digits of either case.
    static Result<ClientOrderId> parse(std::string_view text);

    const Bytes& bytes() const { return bytes_; }
    // "0x" followed by 32 lower-case digits, two per byte in byte order.
    std::string text() const;
    // The same text without touching the heap.
    std::array<char, kTextSize> text_chars() const;

    friend bool operator==(const ClientOrderId&, const ClientOrderId&) = default;
    friend void PrintTo(const ClientOrderId& id, std::ostream* os);

private:
    explicit ClientOrderId(const Bytes& bytes) : bytes_(bytes) {}
    Bytes bytes_{};
};

}  // namespace platform::exchange
