/*
 * Reads requests line by line, runs each through the shell and waits for its outcome before
 * reading the next, so replies keep the order of the requests.
 */
#include "app/main/headless.hpp"

#include "app/main/reply_line.hpp"
#include "platform/json_input/bounded_parse.hpp"

#include <string>

namespace tarnwell::app_main {

void serve_lines(platform::shell::HeadlessShell& shell, std::istream& in, const ReplyWriter& write_reply) {
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const auto request = platform::json_input::parse_bounded(line);
        // The order matters: the lookups are valid only on an object that has the key.
        if (!request || !request->is_object() || !request->contains("command") || !(*request)["command"].is_string()) {
            write_reply("reply: error malformed request");
            continue;
        }
        nlohmann::json args = request->value("args", nlohmann::json::object());
        const auto outcome = shell.invoke((*request)["command"].get<std::string>(), std::move(args)).get();
        write_reply(reply_line(outcome));
    }
}

}  // namespace tarnwell::app_main
