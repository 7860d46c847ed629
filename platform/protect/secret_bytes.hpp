/*
 * Owns the bytes of a secret and overwrites them before their memory is released; moving hands
 * over the buffer, and copying is disabled so that no duplicate arises unnoticed.
 */
#pragma once
// Bytes of a secret: wiped when they go, never printable.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <openssl/crypto.h>

namespace platform::protect {

class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : bytes_(size) {}
    explicit SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        // Needed first: the vector's move assignment would release the old buffer with its
        // contents intact.
        wipe();
        bytes_ = std::move(other.bytes_);
        return *this;
    }
    ~SecretBytes() { wipe(); }

    std::span<std::uint8_t> bytes() { return bytes_; }
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

private:
    void wipe() {
        // Unlike a plain `memset`, `OPENSSL_cleanse` is not optimised away before a release.
        if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    }
    std::vector<std::uint8_t> bytes_;
};

}  // namespace platform::protect
