#include "platform/json_input/bounded_parse.hpp"

#include <string>

namespace platform::json_input {

Result<nlohmann::json> parse_bounded(std::string_view text) {
    using nlohmann::json;
    if (holds_nul(text)) return Error{"not JSON"};
    bool too_deep = false;
    // `depth` counts the containers around the one that starts; a refused one is dropped
    // unbuilt, with everything inside it.
    auto within_limit = [&too_deep](int depth, json::parse_event_t event, json&) {
        const bool starts = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
        if (starts && depth >= kMaxDepth) too_deep = true;
        return !too_deep;
    };
    json value = json::parse(text, within_limit, /*allow_exceptions=*/false);
    if (too_deep) return Error{"nested deeper than " + std::to_string(kMaxDepth) + " levels"};
    if (value.is_discarded()) return Error{"not JSON"};
    return value;
}

}  // namespace platform::json_input
