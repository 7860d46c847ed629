#pragma once
// One command call from the page: its name, its JSON arguments, where it came from, and the
// responder through which exactly one outcome goes back.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace platform::shell {

struct CommandOutcome {
    bool ok = false;
    std::string body;  // JSON text of the result when ok, the error text otherwise
};

// Move-only and thread-safe: answer from any thread; the shell marshals the answer onto
// its own thread. A responder dropped unanswered rejects the call, so no page promise hangs.
class Responder {
public:
    using Sink = std::function<void(CommandOutcome)>;

    Responder() = default;
    Responder(std::string command, Sink sink);
    Responder(Responder&& other) noexcept;
    Responder& operator=(Responder&&) noexcept;
    ~Responder();

    void resolve(const nlohmann::json& value);
    void resolve(const nlohmann::ordered_json& value);
    void resolve(std::nullptr_t) { answer({true, "null"}); }
    // A reply the caller already wrote as JSON text with a serializer; sent as it stands, so a
    // long history is not parsed into a tree only to be written out again.
    void resolve_json_text(std::string text) { answer({true, std::move(text)}); }
    void reject(std::string error);
    bool pending() const { return static_cast<bool>(sink_); }

private:
    void answer(CommandOutcome outcome);

    std::string command_;
    Sink sink_;
};

struct Caller {
    std::string window_label;
    // True only for a request of a page of the application's own origin in the window's
    // top frame (a same-origin child frame is the same security principal). Everything
    // else is refused before any command runs.
    bool app_origin_top_frame = false;
};

struct Invocation {
    std::string command;
    nlohmann::json args;  // always an object
    Caller caller;
    Responder responder;
};

// The application's command dispatcher: true when `command` is one of its own (it then
// answers through the responder, at once or later from a task), false otherwise (the
// shell answers "Command {} not found"). Called on the shell's thread.
using Dispatcher = std::function<bool(Invocation&)>;

}  // namespace platform::shell
