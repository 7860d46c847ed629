#pragma once
// Closed trades that the store did not accept yet. A closed trade is never dropped on a failed
// write: it waits here, behind any earlier one, and all are written in order once the store
// takes writes again. The queue is bounded; when it is full the oldest trade is dropped with
// an ERROR that names it.

#include "app/db/database.hpp"
#include "core/records/closed_trade.hpp"

#include <cstddef>
#include <deque>

namespace tarnwell {

class WaitingTrades {
public:
    static constexpr std::size_t default_limit = 10'000;

    // `limit`: how many trades may wait, at least 1.
    explicit WaitingTrades(std::size_t limit = default_limit) : limit_(limit) {}

    // Queues the trade behind those waiting, then writes what the store accepts.
    void store(db::Database& store, brackwater::ClosedTrade trade);
    // Writes the waiting trades in order until one fails.
    void retry(db::Database& store);
    // The writer ends: one last attempt, and every trade still waiting is reported lost.
    void give_up(db::Database& store);

    std::size_t size() const { return trades_.size(); }

private:
    std::size_t limit_;
    std::deque<brackwater::ClosedTrade> trades_;
    bool failing_ = false;  // the last write of the front trade failed; its WARN was written
};

}  // namespace tarnwell
