#include "app/main/headless.hpp"

#include <string>

namespace tarnwell::app_main {

void serve_lines(platform::shell::HeadlessShell& shell, std::istream& in, std::ostream& out) {
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const auto request = nlohmann::json::parse(line, nullptr, false);
        if (!request.is_object() || !request.contains("command") || !request["command"].is_string()) {
            out << "reply: error malformed request" << std::endl;
            continue;
        }
        nlohmann::json args = request.value("args", nlohmann::json::object());
        const auto outcome = shell.invoke(request["command"].get<std::string>(), std::move(args)).get();
        out << "reply: " << (outcome.ok ? "ok " : "error ") << outcome.body << std::endl;
    }
}

}  // namespace tarnwell::app_main
