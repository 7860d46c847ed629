#include "app/engine_task/run_engine.hpp"

#include "platform/log/log.hpp"
#include "platform/runtime/select.hpp"

#include <optional>
#include <random>

namespace tarnwell::engine_task {
namespace {

constexpr std::string_view log_target = "tarnwell_app::engine_task";

}  // namespace

boost::asio::awaitable<void> run_engine(std::unique_ptr<brackwater::Engine> engine,
                                        platform::runtime::Receiver<brackwater::EngineEvent> events,
                                        platform::runtime::Receiver<EngineCommand> commands) {
    std::minstd_rand random(std::random_device{}());
    for (bool running = true; running;) {
        auto next = co_await platform::runtime::select2(events, commands, random);
        if (next.index() == 0) {
            std::optional<brackwater::EngineEvent>& event = std::get<0>(next);
            if (!event) {
                platform::log::info(log_target, "event channel closed, shutting down engine");
                break;
            }
            co_await engine->handle_event(std::move(*event));
            continue;
        }
        const std::optional<EngineCommand>& command = std::get<1>(next);
        if (!command) {
            platform::log::info(log_target, "command channel closed, shutting down engine");
            break;
        }
        switch (*command) {
            case EngineCommand::SignalOnlyOff: engine->set_signal_only(false); break;
            case EngineCommand::SignalOnlyOn: engine->set_signal_only(true); break;
            case EngineCommand::Stop:
                platform::log::info(log_target, "stop command received");
                running = false;
                break;
        }
    }
    engine->metrics().flush();
    platform::log::info(log_target, "engine shut down cleanly");
    {
        auto closed_commands = std::move(commands);
    }
    {
        auto closed_events = std::move(events);
    }
    engine.reset();
}

}  // namespace tarnwell::engine_task
