#pragma once
// A growing buffer of JSON text. Large histories run to hundreds of megabytes: past a few
// megabytes the text lives in its own mapping, grown by remapping (no copy) and backed by huge
// pages where the system allows, which saves most of the page faults of writing it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwell::db {

class JsonText {
public:
    JsonText() = default;
    JsonText(JsonText&& other) noexcept;
    JsonText& operator=(JsonText&& other) noexcept;
    JsonText(const JsonText&) = delete;
    JsonText& operator=(const JsonText&) = delete;
    ~JsonText();

    std::string_view view() const { return {data_, size_}; }
    std::size_t size() const { return size_; }
    // Empties the text and keeps its memory for reuse.
    void clear() { size_ = 0; }
    void reserve(std::size_t capacity) {
        if (capacity > capacity_) grow(capacity - size_);
    }

    void append(std::string_view text) {
        reserve_more(text.size());
        text.copy(data_ + size_, text.size());
        size_ += text.size();
    }
    void push_back(char c) {
        reserve_more(1);
        data_[size_++] = c;
    }
    void append_int(std::int64_t value) {
        reserve_more(number_room);
        size_ = static_cast<std::size_t>(write_int(data_ + size_, value) - data_);
    }
    // Shortest round-trip form in the debug style of platform/text ("50.0", "0.1", "1e-7");
    // an infinity or NaN is written as null.
    void append_double(double value) {
        reserve_more(number_room);
        size_ = static_cast<std::size_t>(write_double(data_ + size_, value) - data_);
    }
    // A quoted JSON string with the needed escapes.
    void append_string(std::string_view text);

private:
    // Enough for any integer or number text written here ("-1.2345678901234567e-308" is 24).
    static constexpr std::size_t number_room = 32;
    static char* write_int(char* out, std::int64_t value);
    static char* write_double(char* out, double value);

    void reserve_more(std::size_t extra) {
        if (capacity_ - size_ < extra) grow(extra);
    }
    void grow(std::size_t extra);

    void release();

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool mapped_ = false;
};

}  // namespace tarnwell::db
