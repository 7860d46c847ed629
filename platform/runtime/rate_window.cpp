#include "platform/runtime/rate_window.hpp"

namespace platform::runtime {

RateWindow::Duration RateWindow::take(TimePoint now) {
    std::lock_guard lock(mutex_);
    while (!taken_.empty() && now - taken_.front() >= window_) taken_.pop_front();
    if (taken_.size() < limit_) {
        taken_.push_back(now);
        return Duration::zero();
    }
    return taken_.front() + window_ - now;
}

}  // namespace platform::runtime
