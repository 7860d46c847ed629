#pragma once
// Spawns a coroutine task and keeps a handle that tells how it ended. Dropping the handle
// detaches the task; it runs on regardless.
//
//   JoinHandle handle = spawn(io.get_executor(), run_engine(...));
//   TaskOutcome outcome = co_await handle.join();

#include "platform/runtime/detail/waiter.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::runtime {

struct TaskOutcome {
    enum class Kind { completed, failed };
    Kind kind = Kind::completed;
    std::string error;  // the exception's message when failed

    bool completed() const { return kind == Kind::completed; }
};

namespace detail {
struct JoinState {
    std::mutex mutex;
    std::optional<TaskOutcome> outcome;
    WaitList<ListedWaiter> waiters;
};
}  // namespace detail

class JoinHandle {
public:
    explicit JoinHandle(std::shared_ptr<detail::JoinState> state) : state_(std::move(state)) {}

    bool is_finished() const;

    // Waits for the end of the task; several tasks may join the same handle.
    boost::asio::awaitable<TaskOutcome> join() const;

private:
    std::shared_ptr<detail::JoinState> state_;
};

JoinHandle spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task);

}  // namespace platform::runtime
