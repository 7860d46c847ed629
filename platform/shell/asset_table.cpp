/*
 * Finds an embedded file by binary search over the sorted table and decompresses it into a new
 * string on each hit. The decompressor feeds the whole stream at once and enlarges its output
 * until the decoder reports the end.
 */
#include "platform/shell/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace platform::shell {

std::optional<std::string> AssetTable::get(std::string_view key) const {
    const auto it = std::lower_bound(files_.begin(), files_.end(), key,
                                     [](const EmbeddedFile& file, std::string_view k) { return file.path < k; });
    // The search yields the first path not less than the key, which may be a different file, so
    // equality is checked too.
    if (it == files_.end() || it->path != key) return std::nullopt;
    return brotli_decompress(it->brotli);
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;
    std::string out;
    // The minimum of 64 keeps the doubling below effective even for an empty stream; a 10-byte
    // stream gets 64, then 128, then 256 bytes.
    out.resize(std::max<std::size_t>(stream.size(), 64));
    std::size_t available_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    std::size_t written = 0;
    while (true) {
        std::size_t available_out = out.size() - written;
        // Recomputed on every pass, since resizing may have moved the buffer. The input pointer
        // and count carry over between calls.
        auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
        const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
                                                          &next_out, nullptr);
        written = out.size() - available_out;
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            // Bytes after the end of the stream mean the entry is not what the build wrote.
            if (available_in != 0) return std::nullopt;
            out.resize(written);
            return out;
        }
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            out.resize(out.size() * 2);
            continue;
        }
        return std::nullopt;  // error, or the input ended inside the stream
    }
}

}  // namespace platform::shell
