#include "app/db/waiting_trades_task.hpp"

#include "app/db/reopen_schedule.hpp"

#include <chrono>

namespace tarnwell::db {

boost::asio::awaitable<void> write_waiting_trades(std::weak_ptr<Database> store,
                                                  const platform::runtime::Clock& clock,
                                                  platform::runtime::Sleeper& sleeper) {
    for (;;) {
        auto open = store.lock();
        if (!open) co_return;
        const auto retry_at = open->write_waiting_trades();
        open.reset();  // held only while it writes
        const auto now = clock.steady_now();
        // A trade refused by a store that is open read-write waits for no schedule: the pace then.
        std::chrono::steady_clock::duration wait = ReopenSchedule::first_wait;
        if (retry_at && *retry_at > now) wait = *retry_at - now;
        co_await sleeper.sleep(wait);
    }
}

}  // namespace tarnwell::db
