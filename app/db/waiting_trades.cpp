/*
 * Holds closed trades in a first-in, first-out queue until a caller's write function accepts them.
 * New trades join at the back, writing drains from the front and stops at the first failure, and
 * giving up logs what is left and empties the queue. The failing_ flag outlives each call, so a
 * long outage logs one warning and its end one info line.
 */
#include "app/db/waiting_trades.hpp"

#include "core/engine/enums.hpp"
#include "platform/log/log.hpp"

#include <utility>

namespace tarnwell::db {

namespace {

constexpr std::string_view log_target = "tarnwell_app::db";

void report_lost(const brackwater::ClosedTrade& trade, std::string_view message) {
    platform::log::error(log_target, message,
                         {{"coin", trade.coin},
                          {"direction", brackwater::stored_text(trade.direction)},
                          {"entry_time", trade.entry_time},
                          {"exit_time", trade.exit_time},
                          {"pnl", trade.pnl}});
}

}  // namespace

void WaitingTrades::add(brackwater::ClosedTrade trade) {
    // At a limit of 3 with 3 waiting, the oldest is logged and removed, so the size stays 3. The
    // empty test keeps front() from being called on an empty deque if the limit is 0.
    if (!trades_.empty() && trades_.size() >= limit_) {
        report_lost(trades_.front(), "closed trade dropped: too many waiting for the store");
        trades_.pop_front();
    }
    trades_.push_back(std::move(trade));
}

platform::Result<void> WaitingTrades::write(const WriteOne& write_one) {
    // Taken before the loop empties the queue, since the closing info line needs the count.
    const std::size_t waited = failing_ ? trades_.size() : 0;
    while (!trades_.empty()) {
        auto written = write_one(trades_.front(), failing_);
        if (!written) {
            // One WARN per spell of failures; the trades wait quietly after it.
            if (!failing_) {
                platform::log::warn(log_target, "failed to write closed trade",
                                    {{"error", written.message()}, {"waiting", trades_.size()}});
            }
            failing_ = true;
            return written;
        }
        // Removed only after its write succeeded, so a failed trade keeps its place at the front.
        trades_.pop_front();
    }
    if (failing_) platform::log::info(log_target, "stored the closed trades that waited", {{"count", waited}});
    failing_ = false;
    return {};
}

void WaitingTrades::give_up(std::string_view reason) {
    for (const auto& trade : trades_) report_lost(trade, reason);
    trades_.clear();
}

}  // namespace tarnwell::db
