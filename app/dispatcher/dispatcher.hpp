#pragma once
// The command dispatcher: the page's named commands with a JSON object of camelCase arguments,
// answered exactly once with a JSON value or an error text. `set_network` runs inline on the
// delivering (main) thread; every other command runs as its own task on the run time.

#include "platform/result/result.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace tarnwell {

using Json = nlohmann::json;

// A command's result as JSON text. Commands that care about key order or size write the text
// themselves (records with a fixed key order, histories of millions of rows); the others hand
// over a JSON value.
class Reply {
public:
    Reply(const Json& value);
    Reply(const nlohmann::ordered_json& value);
    static Reply from_text(std::string json_text);

    const std::string& text() const& { return text_; }
    std::string&& text() && { return std::move(text_); }

private:
    Reply() = default;
    std::string text_;
};

// A reply or an error text; converts from a JSON value too, so a command can answer with one.
class Outcome : public platform::Result<Reply> {
public:
    using platform::Result<Reply>::Result;
    Outcome(const Json& value) : platform::Result<Reply>(Reply(value)) {}
    Outcome(const nlohmann::ordered_json& value) : platform::Result<Reply>(Reply(value)) {}
};

using Responder = std::function<void(Outcome)>;

struct Call {
    std::string name;
    Json args;
    // The shell's word that the call came from the application's own origin in the top frame.
    bool from_app_origin = false;
    Responder respond;
};

struct Command {
    // Exactly one of the two is set.
    std::function<Outcome(const Json& args)> run_inline;
    std::function<boost::asio::awaitable<Outcome>(Json args)> run_task;
};

class Dispatcher {
public:
    explicit Dispatcher(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

    void add(std::string name, Command command);

    // True when `call.name` is a command (the call is then answered here or by its task);
    // false when it is not, and the shell answers "Command {} not found".
    bool invoke(Call call);

private:
    boost::asio::any_io_executor executor_;
    std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace tarnwell
