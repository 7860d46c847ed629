#include "platform/runtime/rate_window.hpp"

namespace platform::runtime {

RateWindow::Duration RateWindow::take(TimePoint now, std::size_t keep_free) {
    std::lock_guard lock(mutex_);
    while (!taken_.empty() && now - taken_.front() >= window_) taken_.pop_front();
    const std::size_t usable = keep_free < limit_ ? limit_ - keep_free : 0;
    if (taken_.size() < usable) {
        taken_.push_back(now);
        return Duration::zero();
    }
    if (usable == 0) return window_;
    // One place under `usable` once the oldest `taken_.size() - usable + 1` have left the window.
    return taken_[taken_.size() - usable] + window_ - now;
}

}  // namespace platform::runtime
