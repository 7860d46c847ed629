/*
 * Runs a task and publishes its outcome through state shared by the completion handler and the
 * handles. The handler stores the outcome and wakes the parked joins under one mutex.
 */
#include "platform/runtime/join_handle.hpp"

#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <utility>

namespace platform::runtime {

namespace {

// A null pointer means the task returned normally; otherwise rethrowing is the way to reach the
// message.
TaskOutcome outcome_of(const std::exception_ptr& error) {
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return {TaskOutcome::Kind::failed, e.what()};
    } catch (...) {
        return {TaskOutcome::Kind::failed, "unknown exception"};
    }
}

}  // namespace

bool JoinHandle::is_finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->outcome.has_value();
}

boost::asio::awaitable<TaskOutcome> JoinHandle::join() const {
    // This copy keeps the mutex and list alive while suspended, even if the handle is dropped.
    auto state = state_;
    detail::ListedWaiter waiter(state->mutex, state->waiters);
    {
        std::lock_guard lock(state->mutex);
        if (state->outcome) {
            co_return *state->outcome;
        }
        // Parked under the same lock as the check, so the task cannot finish unnoticed in between.
        state->waiters.push_back(&waiter);
    }
    co_await waiter.wait();
    std::lock_guard lock(state->mutex);
    co_return *state->outcome;
}

JoinHandle spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task) {
    auto state = std::make_shared<detail::JoinState>();
    boost::asio::co_spawn(executor, std::move(task), [state](std::exception_ptr error) {
        TaskOutcome outcome = outcome_of(error);
        std::lock_guard lock(state->mutex);
        // Set before waking, since a woken join dereferences it unchecked.
        state->outcome = std::move(outcome);
        detail::ListedWaiter::wake_all(state->waiters);
    });
    return JoinHandle(std::move(state));
}

}  // namespace platform::runtime
