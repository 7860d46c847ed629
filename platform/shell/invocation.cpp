/*
 * Delivers a command's outcome through its sink at most once. Every path, including destruction
 * while pending, ends in answer, which empties the sink.
 */
#include "platform/shell/invocation.hpp"

namespace platform::shell {

Responder::Responder(std::string command, Sink sink) : command_(std::move(command)), sink_(std::move(sink)) {}

Responder::Responder(Responder&& other) noexcept
    : command_(std::move(other.command_)), sink_(std::move(other.sink_)) {
    // A moved-from std::function has an unspecified state, so it is cleared to keep the old object
    // from answering too.
    other.sink_ = nullptr;
}

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        if (sink_) answer({false, "command " + command_ + " was dropped without an answer"});
        command_ = std::move(other.command_);
        sink_ = std::move(other.sink_);
        other.sink_ = nullptr;
    }
    return *this;
}

Responder::~Responder() {
    if (sink_) answer({false, "command " + command_ + " was dropped without an answer"});
}

// Invalid UTF-8 is replaced, where the default handler would throw.
void Responder::resolve(const nlohmann::json& value) { answer({true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)}); }

void Responder::resolve(const nlohmann::ordered_json& value) {
    answer({true, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)});
}

void Responder::reject(std::string error) { answer({false, std::move(error)}); }

void Responder::answer(CommandOutcome outcome) {
    if (!sink_) return;
    // Emptied before the call, so a sink that reaches this responder again finds it answered.
    auto sink = std::move(sink_);
    sink_ = nullptr;
    sink(std::move(outcome));
}

}  // namespace platform::shell
