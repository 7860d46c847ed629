#pragma once
// At most so many events in any window of steady time: the allowance a peer grants for new
// connections or requests a minute. Shared between tasks on any thread; time is passed in, so
// each user reads its own injected clock. A user of less account may leave places to the others.

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>

namespace platform::runtime {

class RateWindow {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    RateWindow(std::size_t limit, Duration window) : limit_(limit), window_(window) {}

    // Takes a place at `now` and returns zero when more than `keep_free` are free; otherwise
    // takes none and returns how long until enough of the oldest places free (others may take
    // them first).
    Duration take(TimePoint now, std::size_t keep_free = 0);

private:
    const std::size_t limit_;
    const Duration window_;
    std::mutex mutex_;
    std::deque<TimePoint> taken_;  // oldest first, at most `limit_`
};

}  // namespace platform::runtime
