/*
 * Derives each wait from the failures counted before it: 0.5, 1, 2, 4, 8, 16 seconds, then 32 cut
 * to 30.
 */
#include "app/db/reopen_schedule.hpp"

#include <algorithm>

namespace tarnwell::db {

std::chrono::milliseconds ReopenSchedule::failed(TimePoint now, std::string error) {
    std::chrono::milliseconds wait = first_wait;
    for (int i = 0; i < failures_ && wait < longest_wait; ++i) wait *= 2;
    wait = std::min(wait, longest_wait);
    ++failures_;
    next_attempt_ = now + wait;
    last_error_ = std::move(error);
    return wait;
}

}  // namespace tarnwell::db
