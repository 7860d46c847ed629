#pragma once
// How soon the next exit of a position may be sent after the exchange did not take one:
// 100 ms, doubling with each consecutive failure, at most 2 s, so a stop is still retried
// every 2 s while a rate limit is not made worse by an exit per trade. A wait the exchange
// asked for (Retry-After) is kept when longer, up to the same cap. Times are microseconds of
// one steady clock, read when the failure is known: an event's time (the exchange's for a
// trade) would stretch or shorten the wait by the offset between the clocks.

#include <chrono>
#include <cstdint>
#include <optional>

namespace brackwater {

class ExitBackoff {
public:
    static constexpr std::uint64_t kFirstWaitUs = 100'000;
    static constexpr std::uint64_t kMaxWaitUs = 2'000'000;

    // A submission failed at `now`; returns the wait chosen before the next one.
    std::uint64_t on_failure(std::uint64_t now, std::optional<std::chrono::milliseconds> retry_after);
    // A submission was taken: the next failure starts from the first wait again.
    void reset();

    bool ready(std::uint64_t now) const { return now >= resume_at_; }
    std::uint64_t wait_left(std::uint64_t now) const { return ready(now) ? 0 : resume_at_ - now; }

private:
    std::uint64_t next_wait_us_ = kFirstWaitUs;
    std::uint64_t resume_at_ = 0;
};

}  // namespace brackwater
