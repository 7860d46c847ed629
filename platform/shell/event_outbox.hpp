#pragma once
// Events on their way to the page, between the threads that emit them and the one that hands
// them to the page. An event that carries a latest value (prices) waits at most once per name:
// a newer one replaces it, also while the page still runs the previous one, so a page that
// lags gets the newest value as soon as it is ready and nothing queues per message. Events
// that must each arrive wait in order, up to a bound; beyond it they are dropped with a WARN.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace platform::shell {

enum class EventDelivery { Each, Newest };

struct PageEvent {
    std::string event;
    std::string payload_json;
    EventDelivery delivery = EventDelivery::Each;
    std::uint64_t page = 0;  // the document it was handed to
};

class EventOutbox {
public:
    static constexpr std::size_t kMaxWaiting = 1'024;  // events that must each arrive
    static constexpr std::size_t kMaxRunning = 16;     // of those, handed to the page at once

    // Any thread. True when the deliverer must be woken: no earlier wake-up is pending.
    bool post(std::string event, std::string payload_json, EventDelivery delivery);

    // The deliverer, once woken: then `take` until it answers nothing.
    void woken();
    // The next event the page may be given now; it counts as running until `ran`. Nothing
    // when the rest wait for the page to finish what it runs.
    std::optional<PageEvent> take();
    // The page has run `event` (or failed to).
    void ran(const PageEvent& event);
    // A new document: what waited or ran for the old one is gone.
    void page_replaced();

    std::size_t waiting() const;

private:
    mutable std::mutex mutex_;
    std::deque<PageEvent> each_;
    std::map<std::string, std::string, std::less<>> newest_;
    std::set<std::string, std::less<>> newest_running_;
    std::size_t each_running_ = 0;
    std::uint64_t page_ = 0;
    bool wake_pending_ = false;
    bool overflowing_ = false;  // warned since the queue was last empty
};

}  // namespace platform::shell
