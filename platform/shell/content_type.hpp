#pragma once
// Content type of a served file: its signature when it has a binary one, else the
// extension of the requested path.

#include <string_view>

namespace platform::shell {

// A type recognised from the leading bytes, or empty when the bytes carry no known signature.
std::string_view type_from_signature(std::string_view bytes);

// By extension; unknown extensions (and none) give "text/html".
std::string_view type_from_extension(std::string_view path);

std::string_view content_type_for(std::string_view requested_path, std::string_view bytes);

}  // namespace platform::shell
