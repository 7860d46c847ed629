#pragma once
// Text from a peer or the page shown back in a log line or an error reply: long values are cut
// so that a hostile value cannot make either as large as itself.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

inline constexpr std::size_t kShownTextLimit = 256;  // bytes
// Longest part of a peer's reply (a body, a node's message) that an error text quotes.
inline constexpr std::size_t kQuotedReplyLimit = 512;  // bytes

// `text` itself when it holds at most `limit` bytes; else its first bytes up to `limit`, never
// splitting a UTF-8 sequence, followed by "…(cut from N bytes)".
std::string clipped(std::string_view text, std::size_t limit = kShownTextLimit);

// A peer's reply text as an error quotes it: itself when it holds at most kQuotedReplyLimit
// bytes; else its first bytes up to that limit, never splitting a UTF-8 sequence, and "...".
std::string reply_excerpt(std::string_view text);

}  // namespace platform::text
