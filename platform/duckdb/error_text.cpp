/*
 * Shortens DuckDB's error texts and classifies them by their opening words. Shortening cuts only
 * the tail, so a text can still be classified afterwards.
 */
#include "platform/duckdb/error_text.hpp"

#include <array>

namespace platform::duckdb {

std::string error_text(const char* raw, std::string_view fallback) {
    if (raw == nullptr) return std::string(fallback);
    std::string_view text(raw);
    // For example, "FATAL Error: x" followed by a blank line and "Stack Trace:" becomes "FATAL
    // Error: x"; a text without that marker is kept whole.
    if (const auto trace = text.find("\n\nStack Trace:"); trace != std::string_view::npos) text = text.substr(0, trace);
    return std::string(text);
}

bool is_storage_failure(std::string_view error) {
    // DuckDB opens each error text with the name of its error type.
    constexpr std::array<std::string_view, 4> prefixes{
        "IO Error:", "FATAL Error:", "INTERNAL Error:", "TransactionContext Error: Failed to commit"};
    for (std::string_view prefix : prefixes) {
        if (error.starts_with(prefix)) return true;
    }
    return false;
}

bool is_not_a_database_file(std::string_view error) {
    return error.starts_with("IO Error:") && error.find("is not a valid DuckDB database file") != std::string_view::npos;
}

}  // namespace platform::duckdb
