#pragma once
// What the market reader knows of the exchange's clock, which the local one may be minutes off:
// the freshest time among the last messages' times, carried forward on the time since boot, so
// that it keeps running across a suspend and a wall-clock step. One message cannot move it far:
// a time more than a bound ahead of it (or a day off the local clock) is refused, and a time
// it took ages out of the window after a few dozen messages. Refusals are logged once a burst.

#include "platform/runtime/clock.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace brackwater::ingestion {

class ExchangeClock {
public:
    // How far ahead of the estimate a time may lie: far more than a message's latency, less
    // than the shortest candle interval plus that.
    static constexpr std::uint64_t kAheadMs = 60'000;
    // How far off the local wall clock a time may lie at all.
    static constexpr std::uint64_t kFarMs = 24 * 3'600'000ULL;
    // Times refused for this long of the time since boot, with none taken meanwhile, show the
    // estimate is what is wrong: it starts again from the next time.
    static constexpr std::uint64_t kRefusedResetMs = 60'000;
    // Refusals less than this apart are one burst, logged once.
    static constexpr std::uint64_t kBurstGapMs = 60'000;

    explicit ExchangeClock(const platform::runtime::Clock& clock) : clock_(clock) {}

    // The exchange's time now, in milliseconds; the local wall clock while none was taken.
    std::uint64_t now_ms() const;
    // Takes the time a message of `channel` carried; false when refused (logged, nothing moved).
    bool take(std::string_view channel, std::uint64_t time_ms);
    // The latest time the exchange can have shown yet: what a candle may open at.
    std::uint64_t latest_plausible_ms() const;
    // Logs a time refused elsewhere against `latest_plausible_ms`, as `take` logs its own.
    void report_refused(std::string_view channel, std::uint64_t time_ms);

private:
    bool near_wall_clock(std::uint64_t time_ms) const;
    // The taken times' estimate at `boot` (the time since boot); only with a time taken.
    std::uint64_t estimate_at(std::uint64_t boot) const;
    bool plausible(std::uint64_t time_ms, std::uint64_t boot) const;
    void log_refusal(std::string_view channel, std::uint64_t time_ms, std::uint64_t boot_ms);
    std::uint64_t boot_ms() const;

    static constexpr std::size_t kWindow = 32;
    const platform::runtime::Clock& clock_;
    // The taken times less the time since boot at which they came, newest at `next_ - 1`.
    std::array<std::int64_t, kWindow> offsets_{};
    std::size_t taken_ = 0;
    std::size_t next_ = 0;
    std::optional<std::uint64_t> refused_since_boot_ms_;  // the first refusal since a time was last taken
    std::size_t refused_ = 0;                             // refusals since a time was last taken
    std::optional<std::uint64_t> last_refusal_boot_ms_;   // of any refusal, candles' too
};

}  // namespace brackwater::ingestion
