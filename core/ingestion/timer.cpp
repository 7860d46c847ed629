#include "core/ingestion/timer.hpp"

#include "platform/log/log.hpp"
#include "platform/runtime/interval.hpp"

namespace brackwater::ingestion {

boost::asio::awaitable<void> run_timer(platform::runtime::Sender<EngineEvent> events, TaskTime time) {
    platform::runtime::Interval interval(*time.clock, *time.sleeper, kTickPeriod);
    platform::log::info("brackwater::ingestion::timer", "Timer task started (100ms interval)");
    for (;;) {
        co_await interval.tick();
        EngineEvent tick = EngineEvent::Tick{wall_clock_us(*time.clock)};
        if (co_await events.send(std::move(tick)) == platform::runtime::SendStatus::closed) co_return;
    }
}

}  // namespace brackwater::ingestion
