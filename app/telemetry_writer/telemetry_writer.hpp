#pragma once
// The task that moves a running engine's state into the store: every telemetry record as it
// arrives, and once a second the indicator, signal and heartbeat rows of the newest snapshot
// when it is new and carries a time. Ends once the record channel is closed and drained.
// A row that fails to write is logged and lost, except a closed trade: it waits in the store
// until the store takes writes again (db::WaitingTrades), beyond the end of this task.

#include "app/db/database.hpp"
#include "core/records/engine_snapshot.hpp"
#include "core/records/telemetry_record.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/latest.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

namespace tarnwell {

// `clock` and `sleeper` drive the one-second timer and must outlive the task.
boost::asio::awaitable<void> run_telemetry_writer(platform::runtime::LatestReader<brackwater::EngineSnapshot> snapshots,
                                                  std::shared_ptr<db::Database> store,
                                                  platform::runtime::Receiver<brackwater::TelemetryRecord> records,
                                                  std::string coin,
                                                  const platform::runtime::Clock& clock,
                                                  platform::runtime::Sleeper& sleeper);

}  // namespace tarnwell
