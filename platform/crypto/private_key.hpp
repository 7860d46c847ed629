#pragma once
// A secp256k1 secret key. Move-only; its bytes are wiped when it dies or is moved
// from, and it has no text form (tests print it as "PrivateKey(<redacted>)").

#include <array>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string_view>

#include "platform/result/result.hpp"

namespace platform::crypto {

class PrivateKey {
public:
    static constexpr std::size_t kSize = 32;

    // 64 hexadecimal digits of either case, optionally after "0x"; the value read
    // big-endian must lie in 1..n-1 (n the group order). Errors never quote the text.
    static Result<PrivateKey> parse_hex(std::string_view text);
    // 32 big-endian bytes in 1..n-1.
    static Result<PrivateKey> from_bytes(std::span<const std::uint8_t> bytes);
    // A fresh key from the operating system's CSPRNG (redrawn until valid).
    static Result<PrivateKey> generate();

    PrivateKey(PrivateKey&& other) noexcept;
    PrivateKey& operator=(PrivateKey&& other) noexcept;
    PrivateKey(const PrivateKey&) = delete;
    PrivateKey& operator=(const PrivateKey&) = delete;
    ~PrivateKey();

    // The raw secret, for signing and for protection at rest; never for display.
    std::span<const std::uint8_t, kSize> secret_bytes() const { return bytes_; }

    friend void PrintTo(const PrivateKey&, std::ostream* os);

private:
    PrivateKey() = default;
    std::array<std::uint8_t, kSize> bytes_{};
};

}  // namespace platform::crypto
