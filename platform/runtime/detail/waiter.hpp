#pragma once
// The wake-up primitive under every run-time type: one suspended task that another thread
// completes. It stores the coroutine's own completion handler in place, so waiting costs no heap
// allocation beyond Asio's recycled frames.

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <mutex>
#include <optional>

namespace platform::runtime::detail {

// The owner links a Waiter into whatever it waits on and guarantees that, once the wait has
// returned or thrown, nothing can reach it any more: wake() is only called on a linked waiter,
// under the lock of the structure that linked it, and wake() unlinks it (or the owner does).
class Waiter {
public:
    Waiter() = default;
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    // Completes the pending wait, or the next one when none is pending yet.
    void wake();

    // Makes the waiter reusable for another round; only while nothing can wake it.
    void rearm();

    // Suspends until wake(). When the task is cancelled first, the waiter withdraws itself and
    // the wait throws boost::system::system_error (operation_aborted).
    boost::asio::awaitable<void> wait();

protected:
    ~Waiter() = default;

    // Unlinks the waiter from what it waits on, under that structure's lock. Called on
    // cancellation, before the wait is aborted.
    virtual void withdraw() noexcept = 0;

private:
    using Handler = boost::asio::async_result<boost::asio::use_awaitable_t<>,
                                              void(boost::system::error_code)>::handler_type;
    struct Initiation;
    struct CancelHandler;

    void start(Handler handler);
    void cancel();
    static void complete(Handler handler, boost::system::error_code error);

    std::mutex mutex_;
    std::optional<Handler> handler_;
    bool woken_ = false;
};

// Intrusive links for waiters kept in arrival order; the list never allocates.
template <typename Node>
struct ListHook {
    Node* prev = nullptr;
    Node* next = nullptr;
    bool linked = false;
};

template <typename Node>
class WaitList {
public:
    bool empty() const { return head_ == nullptr; }
    Node* front() const { return head_; }

    void push_back(Node* node) {
        node->hook.prev = tail_;
        node->hook.next = nullptr;
        node->hook.linked = true;
        if (tail_ != nullptr) {
            tail_->hook.next = node;
        } else {
            head_ = node;
        }
        tail_ = node;
    }

    void remove(Node* node) {
        if (node->hook.prev != nullptr) {
            node->hook.prev->hook.next = node->hook.next;
        } else {
            head_ = node->hook.next;
        }
        if (node->hook.next != nullptr) {
            node->hook.next->hook.prev = node->hook.prev;
        } else {
            tail_ = node->hook.prev;
        }
        node->hook = {};
    }

    Node* pop_front() {
        Node* node = head_;
        if (node != nullptr) {
            remove(node);
        }
        return node;
    }

private:
    Node* head_ = nullptr;
    Node* tail_ = nullptr;
};

// A waiter queued in a WaitList that is guarded by its owner's mutex.
class ListedWaiter : public Waiter {
public:
    ListedWaiter(std::mutex& guard, WaitList<ListedWaiter>& list) : guard_(guard), list_(list) {}
    ~ListedWaiter() = default;

    ListHook<ListedWaiter> hook;

    // Wakes every waiter of the list; the caller holds the list's mutex.
    static void wake_all(WaitList<ListedWaiter>& list) {
        while (ListedWaiter* waiter = list.pop_front()) {
            waiter->wake();
        }
    }

protected:
    void withdraw() noexcept override {
        std::lock_guard lock(guard_);
        if (hook.linked) {
            list_.remove(this);
        }
    }

private:
    std::mutex& guard_;
    WaitList<ListedWaiter>& list_;
};

}  // namespace platform::runtime::detail
