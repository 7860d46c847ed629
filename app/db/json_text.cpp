/*
 * Grows the buffer behind the inline appends and writes numbers and quoted strings into it. An
 * append reserves room first and calls grow only when too little is left. Blocks under 4 MiB come
 * from realloc, larger ones from an anonymous mapping; mapped_ records which, so that release and
 * grow use the matching call. The number writers write at the text's end and return the new end,
 * so number_room bytes must be reserved before they run.
 */
#include "app/db/json_text.hpp"

#include "platform/text/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <sys/mman.h>

namespace tarnwell::db {

namespace {

constexpr std::size_t mapping_threshold = std::size_t{4} << 20;
constexpr std::size_t huge_page = std::size_t{2} << 20;

std::size_t round_up(std::size_t size, std::size_t unit) { return (size + unit - 1) / unit * unit; }

}  // namespace

// The source is left empty and owning nothing, so its destructor frees no memory and it can be
// filled again.
JsonText::JsonText(JsonText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

JsonText& JsonText::operator=(JsonText&& other) noexcept {
    // A self-move would otherwise release the very memory it is about to take over.
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        mapped_ = std::exchange(other.mapped_, false);
    }
    return *this;
}

JsonText::~JsonText() { release(); }

void JsonText::release() {
    // munmap needs the full mapped length, which is why capacity_ keeps the rounded size.
    if (mapped_) ::munmap(data_, capacity_);
    else std::free(data_);
}

void JsonText::grow(std::size_t extra) {
    std::size_t capacity = capacity_ < 4096 ? 4096 : capacity_ + capacity_ / 2;
    // With 4000 of 4096 bytes used and 10000 more wanted, growth by half gives 6144, too little,
    // so the capacity becomes 14000.
    if (capacity - size_ < extra) capacity = size_ + extra;

    if (capacity < mapping_threshold) {
        // Kept apart from data_ because a failed realloc leaves the old block valid and still
        // owned.
        void* grown = std::realloc(data_, capacity);
        if (grown == nullptr) throw std::bad_alloc();
        data_ = static_cast<char*>(grown);
        capacity_ = capacity;
        return;
    }
    capacity = round_up(capacity, huge_page);
    void* grown = nullptr;
    if (mapped_) {
        grown = ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
    } else {
        grown = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (grown != MAP_FAILED && size_ > 0) std::memcpy(grown, data_, size_);
    }
    if (grown == MAP_FAILED) throw std::bad_alloc();
    ::madvise(grown, capacity, MADV_HUGEPAGE);  // advice only: without huge pages it still works
    // The heap block goes only after the copy and the failure check, so a throw leaves the old
    // text intact.
    if (!mapped_) std::free(data_);
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
    mapped_ = true;
}

char* JsonText::write_int(char* out, std::int64_t value) {
    return std::to_chars(out, out + number_room, value).ptr;
}

char* JsonText::write_double(char* out, double value) {
    if (!std::isfinite(value)) {
        std::memcpy(out, "null", 4);
        return out + 4;
    }
    // The common range, written in place; the rest (exponent forms) as platform/text has it.
    // Equality with platform::text::debug_float is checked by the tests.
    const double magnitude = std::fabs(value);
    // Zero needs its own test, being below 1e-4. Fixed form gives 0.1 as it is, while 50 comes out
    // as "50" and gets ".0" added.
    if (magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
        char* const end = std::to_chars(out, out + number_room, value, std::chars_format::fixed).ptr;
        if (std::trunc(value) != value) return end;  // has a fraction, so the text has a point
        std::memcpy(end, ".0", 2);
        return end + 2;
    }
    const std::string text = platform::text::debug_float(value);
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

void JsonText::append_string(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    push_back('"');
    // Start of the run not yet copied. Bytes from 0x80 up stay in such runs, so UTF-8 passes
    // through unchanged.
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        append(text.substr(plain_from, i - plain_from));
        plain_from = i + 1;
        switch (c) {
            case '"': append("\\\""); break;
            case '\\': append("\\\\"); break;
            case '\n': append("\\n"); break;
            case '\r': append("\\r"); break;
            case '\t': append("\\t"); break;
            case '\b': append("\\b"); break;
            case '\f': append("\\f"); break;
            default: {
                const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                append(std::string_view(escaped, sizeof escaped));
            }
        }
    }
    append(text.substr(plain_from));
    push_back('"');
}

}  // namespace tarnwell::db
