#pragma once
// Events reach the page as DOM events on `window`: type "tarnwell:" + event name, `detail`
// the payload. The script is assembled from serializer output only: the name is encoded as
// a JSON string and the payload is JSON text that the serializer produced.

#include <string>
#include <string_view>

namespace platform::shell {

inline constexpr std::string_view event_type_prefix = "tarnwell:";

std::string event_dispatch_script(std::string_view event, std::string_view payload_json);

}  // namespace platform::shell
