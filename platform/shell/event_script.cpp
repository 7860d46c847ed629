#include "platform/shell/event_script.hpp"

#include <nlohmann/json.hpp>

namespace platform::shell {

std::string event_dispatch_script(std::string_view event, std::string_view payload_json) {
    // ensure_ascii keeps U+2028/U+2029 and every other non-ASCII character escaped.
    const std::string type = nlohmann::json(std::string(event_type_prefix) + std::string(event))
                                 .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    return "window.dispatchEvent(new CustomEvent(" + type + ", {detail: " + std::string(payload_json) + "}));";
}

}  // namespace platform::shell
