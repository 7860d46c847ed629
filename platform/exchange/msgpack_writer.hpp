#pragma once
// MessagePack encoding in the exact forms the exchange's reference encoder picks:
// the smallest header for each length and the smallest integer form for each value
// (non-negative integers always in the unsigned forms), str8 for 32..255-byte strings,
// floats as float64. The exchange hashes these bytes, so one differing byte is a
// different signer.

#include <cstdint>
#include <string_view>
#include <vector>

namespace platform::exchange {

class MsgpackWriter {
public:
    explicit MsgpackWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    void map_header(std::size_t entries);
    void array_header(std::size_t items);
    void string(std::string_view text);
    void unsigned_int(std::uint64_t value);
    void signed_int(std::int64_t value);
    void boolean(bool value);
    void nil();
    void float64(double value);

private:
    void byte(std::uint8_t b) { out_.push_back(b); }
    void big_endian(std::uint64_t value, int bytes);

    std::vector<std::uint8_t>& out_;
};

}  // namespace platform::exchange
