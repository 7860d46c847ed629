#pragma once
// The embedded web-interface files: a read-only table from path key ("/index.html") to the
// file's bytes as one Brotli stream. Lookups are exact; each hit is decompressed anew.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform::shell {

struct EmbeddedFile {
    std::string_view path;                  // "/" + path relative to the built directory
    std::span<const std::uint8_t> brotli;   // compressed contents
};

class AssetTable {
public:
    AssetTable() = default;
    // `files` must be sorted by path and outlive the table (generated tables are static).
    explicit AssetTable(std::span<const EmbeddedFile> files) : files_(files) {}

    // Decompressed bytes, or nothing when the key is absent or its stream does not decompress.
    std::optional<std::string> get(std::string_view key) const;

    std::span<const EmbeddedFile> files() const { return files_; }

private:
    std::span<const EmbeddedFile> files_;
};

// One whole Brotli stream to its bytes; nothing on a corrupt or truncated stream.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream);

}  // namespace platform::shell
