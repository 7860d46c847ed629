#include "platform/runtime/detail/waiter.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/defer.hpp>

#include <utility>

namespace platform::runtime::detail {

struct Waiter::Initiation {
    Waiter* waiter;
    void operator()(Handler handler) const { waiter->start(std::move(handler)); }
};

struct Waiter::CancelHandler {
    Waiter* waiter;
    void operator()(boost::asio::cancellation_type type) const {
        if (type != boost::asio::cancellation_type::none) {
            waiter->cancel();
        }
    }
};

boost::asio::awaitable<void> Waiter::wait() {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                       void(boost::system::error_code)>(
        Initiation{this}, boost::asio::use_awaitable);
}

void Waiter::rearm() {
    std::lock_guard lock(mutex_);
    woken_ = false;
}

void Waiter::start(Handler handler) {
    std::unique_lock lock(mutex_);
    if (woken_) {
        lock.unlock();
        complete(std::move(handler), {});
        return;
    }
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
        slot.template emplace<CancelHandler>(CancelHandler{this});
    }
    handler_.emplace(std::move(handler));
}

void Waiter::wake() {
    std::unique_lock lock(mutex_);
    woken_ = true;
    if (!handler_) {
        return;
    }
    Handler handler = std::move(*handler_);
    handler_.reset();
    lock.unlock();
    // The task may resume (and free this waiter) as soon as the handler is posted.
    complete(std::move(handler), {});
}

void Waiter::cancel() {
    withdraw();
    std::unique_lock lock(mutex_);
    if (!handler_) {
        return;  // already woken: the wait completes normally
    }
    Handler handler = std::move(*handler_);
    handler_.reset();
    lock.unlock();
    complete(std::move(handler), boost::asio::error::operation_aborted);
}

void Waiter::complete(Handler handler, boost::system::error_code error) {
    // Resume on the task's own executor, never inside the waker's call stack (the waker may hold
    // a lock). Deferred rather than posted: woken from a worker thread, the task runs next on
    // that thread instead of waking another one.
    auto executor = handler.get_executor();
    boost::asio::defer(executor, [handler = std::move(handler), error]() mutable { handler(error); });
}

}  // namespace platform::runtime::detail
