/*
 * Appends MessagePack values to the caller's buffer, choosing the format by comparing each length
 * or value with the range limits, smallest first. Multi-byte numbers go through one big-endian
 * helper. Headers carry only a count, so the caller must follow them with exactly that many items,
 * or key and value pairs for a map.
 */
#include "platform/exchange/msgpack_writer.hpp"

#include <bit>

namespace platform::exchange {

void MsgpackWriter::big_endian(std::uint64_t value, int bytes) {
    // Writes the low `bytes` bytes, highest first: 0x1234 with two bytes becomes 0x12, 0x34.
    // Anything above them is dropped, so callers pick a width that fits.
    for (int i = bytes - 1; i >= 0; --i) byte(static_cast<std::uint8_t>(value >> (8 * i)));
}

void MsgpackWriter::map_header(std::size_t entries) {
    if (entries < 16) {
        // The count shares the byte with the tag: three entries give 0x83.
        byte(static_cast<std::uint8_t>(0x80 | entries));
    } else if (entries <= 0xffff) {
        byte(0xde);
        big_endian(entries, 2);
    } else {
        byte(0xdf);
        big_endian(entries, 4);
    }
}

void MsgpackWriter::array_header(std::size_t items) {
    if (items < 16) {
        byte(static_cast<std::uint8_t>(0x90 | items));
    } else if (items <= 0xffff) {
        byte(0xdc);
        big_endian(items, 2);
    } else {
        byte(0xdd);
        big_endian(items, 4);
    }
}

void MsgpackWriter::string(std::string_view text) {
    // The length counts bytes, not characters, so non-ASCII UTF-8 text reaches the longer headers
    // sooner.
    const std::size_t size = text.size();
    if (size < 32) {
        byte(static_cast<std::uint8_t>(0xa0 | size));
    } else if (size <= 0xff) {
        byte(0xd9);
        big_endian(size, 1);
    } else if (size <= 0xffff) {
        byte(0xda);
        big_endian(size, 2);
    } else {
        byte(0xdb);
        big_endian(size, 4);
    }
    out_.insert(out_.end(), text.begin(), text.end());
}

void MsgpackWriter::unsigned_int(std::uint64_t value) {
    if (value < 0x80) {
        byte(static_cast<std::uint8_t>(value));
    } else if (value <= 0xff) {
        byte(0xcc);
        big_endian(value, 1);
    } else if (value <= 0xffff) {
        byte(0xcd);
        big_endian(value, 2);
    } else if (value <= 0xffffffff) {
        byte(0xce);
        big_endian(value, 4);
    } else {
        byte(0xcf);
        big_endian(value, 8);
    }
}

void MsgpackWriter::signed_int(std::int64_t value) {
    if (value >= 0) {
        unsigned_int(static_cast<std::uint64_t>(value));
        return;
    }
    // The conversion keeps the two's complement pattern, so the low bytes are already the
    // encoding: -33 becomes 0xd0, 0xdf and -200 becomes 0xd1, 0xff, 0x38.
    const auto bits = static_cast<std::uint64_t>(value);
    if (value >= -32) {
        byte(static_cast<std::uint8_t>(bits));  // negative fixint 0xe0..0xff
    } else if (value >= -128) {
        byte(0xd0);
        big_endian(bits, 1);
    } else if (value >= -32768) {
        byte(0xd1);
        big_endian(bits, 2);
    } else if (value >= -2147483648LL) {
        byte(0xd2);
        big_endian(bits, 4);
    } else {
        byte(0xd3);
        big_endian(bits, 8);
    }
}

void MsgpackWriter::boolean(bool value) { byte(value ? 0xc3 : 0xc2); }

void MsgpackWriter::nil() { byte(0xc0); }

void MsgpackWriter::float64(double value) {
    byte(0xcb);
    // Writes the IEEE 754 bit pattern unchanged; converting the value to an integer would lose the
    // fraction.
    big_endian(std::bit_cast<std::uint64_t>(value), 8);
}

}  // namespace platform::exchange
