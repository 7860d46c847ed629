#pragma once
// Closed trades that the store did not accept yet. A closed trade is never dropped on a failed
// write: it waits here, behind any earlier one, and all are written in order once the store
// takes writes again. The queue is bounded; when it is full the oldest trade is dropped with
// an ERROR that names it. Not locked: the store keeps it under its own lock.

#include "core/records/closed_trade.hpp"
#include "platform/result/result.hpp"

#include <cstddef>
#include <deque>
#include <functional>
#include <string_view>

namespace tarnwell::db {

class WaitingTrades {
public:
    static constexpr std::size_t default_limit = 10'000;

    // Writes one trade; `once` when its last write failed, so that it may be stored already.
    using WriteOne = std::function<platform::Result<void>(const brackwater::ClosedTrade& trade, bool once)>;

    // `limit`: how many trades may wait, at least 1.
    explicit WaitingTrades(std::size_t limit = default_limit) : limit_(limit) {}

    // Queues the trade behind those waiting.
    void add(brackwater::ClosedTrade trade);
    // Writes the waiting trades in order until one fails; answers that failure.
    platform::Result<void> write(const WriteOne& write_one);
    // Names every trade still waiting in an ERROR with `reason`, and forgets them.
    void give_up(std::string_view reason);

    std::size_t size() const { return trades_.size(); }
    bool empty() const { return trades_.empty(); }

private:
    std::size_t limit_;
    std::deque<brackwater::ClosedTrade> trades_;
    bool failing_ = false;  // the last write of the front trade failed; its WARN was written
};

}  // namespace tarnwell::db
