/*
 * Finds a command by name, runs it on the calling thread or as a coroutine on the executor, and
 * hands the outcome to the call's responder. An unknown name returns false with no answer given,
 * so the caller must answer. The origin is checked after the lookup and before any command code
 * runs.
 */
#include "app/dispatcher/dispatcher.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <exception>

namespace tarnwell {

// The replace handler puts U+FFFD where a string holds invalid UTF-8; the default handler would
// throw. An indent of -1 gives compact text.
Reply::Reply(const Json& value) : text_(value.dump(-1, ' ', false, Json::error_handler_t::replace)) {}

Reply::Reply(const nlohmann::ordered_json& value)
    : text_(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) {}

// The text is taken as it is, with no check that it is valid JSON.
Reply Reply::from_text(std::string json_text) {
    Reply reply;
    reply.text_ = std::move(json_text);
    return reply;
}

// Adding a name again replaces the earlier command.
void Dispatcher::add(std::string name, Command command) { commands_.insert_or_assign(std::move(name), std::move(command)); }

bool Dispatcher::invoke(Call call) {
    const auto it = commands_.find(call.name);
    if (it == commands_.end()) return false;
    if (!call.from_app_origin) {
        call.respond(platform::make_error("command " + call.name + " refused: not from the application origin"));
        return true;
    }
    const Command& command = it->second;
    if (command.run_inline) {
        call.respond(command.run_inline(call.args));
        return true;
    }
    // The task may outlive this function and its call, so it owns its function, arguments and
    // responder. The responder is copied, not moved, because the completion handler needs one too.
    boost::asio::co_spawn(
        executor_,
        [run = command.run_task, args = std::move(call.args),
         respond = call.respond]() mutable -> boost::asio::awaitable<void> {
            Outcome outcome = co_await run(std::move(args));
            respond(std::move(outcome));
        },
        // A command that throws still answers its call, so the page never waits forever.
        [respond = call.respond, name = call.name](std::exception_ptr error) {
            // No exception means that the coroutine has already answered, and a reply here would
            // be a second one.
            if (!error) return;
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                respond(platform::make_error("command " + name + " failed: " + e.what()));
            } catch (...) {
                respond(platform::make_error("command " + name + " failed"));
            }
        });
    return true;
}

}  // namespace tarnwell
