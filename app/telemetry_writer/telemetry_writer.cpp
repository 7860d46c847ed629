#include "app/telemetry_writer/telemetry_writer.hpp"

#include "platform/log/log.hpp"
#include "platform/runtime/interval.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <variant>

namespace tarnwell {

namespace {

constexpr std::string_view log_target = "tarnwell_app::telemetry_writer";

void warn_on_failure(const platform::Result<void>& written, std::string_view message) {
    if (!written) platform::log::warn(log_target, message, {{"error", written.message()}});
}

void store_record(db::Database& store, const brackwater::TelemetryRecord& record) {
    if (const auto* order = std::get_if<brackwater::OrderTelemetry>(&record)) {
        warn_on_failure(store.insert_order(*order), "failed to write order telemetry");
    } else {
        // A trade the store refuses waits in it, with a WARN of its own.
        (void)store.insert_trade(std::get<brackwater::ClosedTrade>(record));
    }
}

void store_snapshot(platform::runtime::LatestReader<brackwater::EngineSnapshot>& snapshots, db::Database& store,
                    const std::string& coin) {
    if (snapshots.is_closed() || !snapshots.has_changed()) return;
    // Copied out, and the channel's read access released, before any statement runs.
    const brackwater::EngineSnapshot snapshot = snapshots.borrow_and_update();
    if (snapshot.timestamp == 0) return;  // no event has given the engine a time yet
    warn_on_failure(store.insert_indicators(snapshot, coin), "failed to write indicators");
    warn_on_failure(store.insert_signal(snapshot, coin), "failed to write signal");
    warn_on_failure(store.insert_heartbeat(snapshot, coin), "failed to write heartbeat");
}

// Stores every record that is ready now; false once the channel is closed and drained.
bool store_ready_records(platform::runtime::Receiver<brackwater::TelemetryRecord>& records, db::Database& store) {
    for (;;) {
        auto next = records.try_recv();
        switch (next.status) {
            case platform::runtime::TryRecvStatus::received: store_record(store, *next.value); break;
            case platform::runtime::TryRecvStatus::empty: return true;
            case platform::runtime::TryRecvStatus::closed: return false;
        }
    }
}

}  // namespace

boost::asio::awaitable<void> run_telemetry_writer(platform::runtime::LatestReader<brackwater::EngineSnapshot> snapshots,
                                                  std::shared_ptr<db::Database> store,
                                                  platform::runtime::Receiver<brackwater::TelemetryRecord> records,
                                                  std::string coin,
                                                  const platform::runtime::Clock& clock,
                                                  platform::runtime::Sleeper& sleeper) {
    platform::runtime::Interval timer(clock, sleeper, std::chrono::seconds(1));
    auto executor = co_await boost::asio::this_coro::executor;

    for (;;) {
        // Records first, every time: whatever is queued is stored before the next tick.
        if (!store_ready_records(records, *store)) break;

        // Both waits report their outcome, the loser's too: a record or a tick that completed
        // just as the other won is handled, never dropped. A cancelled wait takes nothing.
        auto [order, record_failure, record, tick_failure, due] =
            co_await boost::asio::experimental::make_parallel_group(
                boost::asio::co_spawn(executor, records.recv(), boost::asio::deferred),
                boost::asio::co_spawn(executor, timer.tick(), boost::asio::deferred))
                .async_wait(boost::asio::experimental::wait_for_one(), boost::asio::use_awaitable);
        (void)due;
        if (record_failure && order[0] == 0) std::rethrow_exception(record_failure);
        if (tick_failure && order[0] == 1) std::rethrow_exception(tick_failure);

        if (!record_failure) {
            if (!record) break;  // closed and drained
            store_record(*store, *record);
        }
        if (!tick_failure) {
            if (!store_ready_records(records, *store)) break;
            store_snapshot(snapshots, *store, coin);
        }
    }
}

}  // namespace tarnwell
