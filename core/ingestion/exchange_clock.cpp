/*
 * Estimates the exchange's clock from the times its messages carry. take() filters each time
 * through plausible() and stores its offset from the time since boot in a ring; the largest stored
 * offset plus the present time since boot is the estimate. With nothing stored, the local wall
 * clock stands in.
 */
#include "core/ingestion/exchange_clock.hpp"

#include "core/ingestion/task_time.hpp"
#include "platform/log/log.hpp"

#include <algorithm>
#include <chrono>

namespace brackwater::ingestion {
namespace {

constexpr std::string_view kTarget = "brackwater::ingestion::websocket";
// Refused times before a reset: one stray message must not restart the estimate.
constexpr std::size_t kRefusedBeforeReset = 10;

}  // namespace

std::uint64_t ExchangeClock::boot_ms() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(clock_.since_boot()).count());
}

std::uint64_t ExchangeClock::now_ms() const { return taken_ == 0 ? wall_clock_ms(clock_) : estimate_at(boot_ms()); }

std::uint64_t ExchangeClock::estimate_at(std::uint64_t boot) const {
    // The largest offset belongs to the message least delayed. Time 5000 at boot 1000 gives 4000,
    // time 5900 at boot 2000 gives 3900, so at boot 2500 the estimate is 6500. With taken_ at 0
    // there would be no element to dereference.
    const std::int64_t offset = *std::max_element(offsets_.begin(), offsets_.begin() + static_cast<std::ptrdiff_t>(taken_));
    return static_cast<std::uint64_t>(offset + static_cast<std::int64_t>(boot));
}

bool ExchangeClock::near_wall_clock(std::uint64_t time_ms) const {
    const std::uint64_t wall = wall_clock_ms(clock_);
    // Adding on both sides avoids an unsigned subtraction that could wrap, and a huge time_ms
    // fails the first test before the second adds to it.
    return time_ms <= wall + kFarMs && time_ms + kFarMs >= wall;
}

bool ExchangeClock::plausible(std::uint64_t time_ms, std::uint64_t boot) const {
    // Only times ahead of the estimate are bounded here; a late message is taken and merely adds a
    // smaller offset.
    return near_wall_clock(time_ms) && (taken_ == 0 || time_ms <= estimate_at(boot) + kAheadMs);
}

void ExchangeClock::log_refusal(std::string_view channel, std::uint64_t time_ms, std::uint64_t boot) {
    if (!last_refusal_boot_ms_ || boot - *last_refusal_boot_ms_ >= kBurstGapMs) {
        platform::log::warn(kTarget, "exchange time ahead of what is known of the exchange's clock \u2014 ignored",
                            {{"channel", channel}, {"time_ms", time_ms}, {"exchange_now_ms", now_ms()}});
    }
    // Moved on by unlogged refusals too, so refusals 10 s apart stay one burst however long they
    // go on.
    last_refusal_boot_ms_ = boot;
}

bool ExchangeClock::take(std::string_view channel, std::uint64_t time_ms) {
    const std::uint64_t boot = boot_ms();
    if (!plausible(time_ms, boot)) {
        // Near the local clock, and refused again and again for a minute while nothing was
        // taken: the estimate is what is wrong, and it starts again from this time.
        const bool estimate_wrong = near_wall_clock(time_ms) && refused_since_boot_ms_ &&
                                    refused_ >= kRefusedBeforeReset && boot - *refused_since_boot_ms_ >= kRefusedResetMs;
        // The count excludes the present refusal, so the eleventh in a row is the earliest that
        // can restart the estimate.
        if (!estimate_wrong) {
            log_refusal(channel, time_ms, boot);
            if (!refused_since_boot_ms_) refused_since_boot_ms_ = boot;
            ++refused_;
            return false;
        }
        // Hides the old offsets from estimate_at; the present time is then stored below as the
        // first of a new window.
        taken_ = 0;
        next_ = 0;
    }
    refused_since_boot_ms_.reset();
    refused_ = 0;
    offsets_[next_] = static_cast<std::int64_t>(time_ms) - static_cast<std::int64_t>(boot);
    next_ = (next_ + 1) % kWindow;
    taken_ = std::min(taken_ + 1, kWindow);
    return true;
}

std::uint64_t ExchangeClock::latest_plausible_ms() const {
    return taken_ == 0 ? wall_clock_ms(clock_) + kFarMs : now_ms() + kAheadMs;
}

void ExchangeClock::report_refused(std::string_view channel, std::uint64_t time_ms) {
    log_refusal(channel, time_ms, boot_ms());
}

}  // namespace brackwater::ingestion
