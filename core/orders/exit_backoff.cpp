/*
 * Keeps two values in step: the wait for the next failure and the time when sending may resume.
 */
#include "core/orders/exit_backoff.hpp"

#include <algorithm>

namespace brackwater {

std::uint64_t ExitBackoff::on_failure(std::uint64_t now, std::optional<std::chrono::milliseconds> retry_after) {
    std::uint64_t wait = next_wait_us_;
    if (retry_after && retry_after->count() > 0) {
        const auto asked = std::chrono::duration_cast<std::chrono::microseconds>(*retry_after).count();
        wait = std::max(wait, std::min(static_cast<std::uint64_t>(asked), kMaxWaitUs));
    }
    // Doubling ignores Retry-After: a first failure asking for 500 ms waits 500 ms, the second's
    // own wait is 200 ms.
    next_wait_us_ = std::min(next_wait_us_ * 2, kMaxWaitUs);
    resume_at_ = now + wait;
    return wait;
}

void ExitBackoff::reset() {
    next_wait_us_ = kFirstWaitUs;
    resume_at_ = 0;
}

}  // namespace brackwater
