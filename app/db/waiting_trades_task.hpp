#pragma once
// The task that writes the closed trades waiting in the store, whether an engine runs or not.
// It looks every half second; while the store refuses writes it tries again when the store
// next tries its file read-write, so at the latest half a minute after the disk frees. It does
// not keep the store open: it ends once the store is gone.

#include "app/db/database.hpp"
#include "platform/runtime/clock.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace tarnwell::db {

// `clock` and `sleeper` must outlive the task.
boost::asio::awaitable<void> write_waiting_trades(std::weak_ptr<Database> store,
                                                  const platform::runtime::Clock& clock,
                                                  platform::runtime::Sleeper& sleeper);

}  // namespace tarnwell::db
