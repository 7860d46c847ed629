/*
 * Settles an order that has waited too long without a fill by asking the exchange which position
 * the account really holds. Both checks are coroutines with the same course: return false while
 * there is nothing to settle, copy what they need from the pending order, await the position
 * query, then hand one outcome to the order manager and return true. A failed query and an
 * unreadable number end in the same error path, so true means the order was settled, not that the
 * exchange answered.
 */
#include "core/engine/engine.hpp"

#include "core/engine/engine_log.hpp"
#include "platform/log/log.hpp"
#include "platform/result/result.hpp"
#include "platform/text/float_text.hpp"

#include <cmath>

namespace brackwater {
namespace {

namespace log = platform::log;
using engine_log::kManager;

// Sizes smaller than this in either direction count as no position, so rounding residue is not
// taken for a holding.
constexpr double kPositionEpsilon = 1e-8;

struct HeldPosition {
    double size = 0.0;  // signed
    // Stays 0 when the exchange gives no entry price; the entry check adopts a position only with
    // a price above 0.
    double entry_price = 0.0;
};

// A size or entry price that does not read as a number ("abc", "0.5 ", "1e400") leaves the
// position unknown: read as 0 it would take a held position for none.
platform::Result<HeldPosition> position_of(const std::vector<ExchangePosition>& positions, std::string_view coin) {
    for (const ExchangePosition& position : positions) {
        if (position.coin != coin) continue;
        const auto size = platform::text::read_decimal(position.szi);
        if (!size) return platform::Error{"position size " + size.message()};
        // A missing price is no error, since the size alone answers the exit check.
        if (!position.entry_px) return HeldPosition{*size, 0.0};
        const auto entry_price = platform::text::read_decimal(*position.entry_px);
        if (!entry_price) return platform::Error{"entry price " + entry_price.message()};
        return HeldPosition{*size, *entry_price};
    }
    // A coin absent from the list is a position of size 0, not a failure.
    return HeldPosition{};
}

// "dex:COIN" names a coin of another DEX, whose positions the exchange reports only when asked
// for that DEX.
std::optional<std::string> dex_of(std::string_view coin) {
    // "abc:XYZ" gives "abc"; a plain "XYZ" gives nullopt.
    const auto colon = coin.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return std::string(coin.substr(0, colon));
}

}  // namespace

// Acts only on an entry whose cancel was requested but which shows neither a cancellation time nor
// a fill. The wait counts from submission and covers the entry timeout plus the time allowed for
// the cancel to be confirmed.
boost::asio::awaitable<bool> Engine::check_entry_position(std::uint64_t steady) {
    const auto& entry = order_manager_.pending_entry();
    if (!entry || !entry->cancel_requested || entry->ioc_cancelled_at || entry->filled_size != 0.0) co_return false;
    const std::uint64_t elapsed = elapsed_since(entry->submitted_at, steady);
    if (elapsed < order_manager_.entry_timeout_us() + OrderManager::kCancelUnconfirmedUs) co_return false;
    // Copied before the co_await, because `entry` refers to the order manager's own state, which
    // can change while this coroutine is suspended.
    const std::uint64_t order_id = entry->order_id;
    const Direction direction = entry->direction;
    const std::uint64_t sent_time = entry->sent_time;
    log::warn(kManager, "entry timed out with no fills — querying exchange to check for silent fill",
              {{"order_id", order_id}, {"elapsed_ms", elapsed / 1000}});
    auto positions = co_await order_manager_.gateway().positions(order_manager_.account_address(), dex_of(coin_));
    auto position = positions ? position_of(*positions, coin_) : platform::Result<HeldPosition>(positions.error());
    if (!position) {
        log::error(kManager, "failed to verify exchange position on entry timeout — treating as cancelled",
                   {{"order_id", order_id}, {"error", position.message()}});
        order_manager_.resolve_entry(std::nullopt);
        co_return true;
    }
    const HeldPosition held = *position;
    // The sign must match the order: a size of -0.5 confirms a Short entry but never a Long one.
    const bool holds = (direction == Direction::Long && held.size > kPositionEpsilon) ||
                       (direction == Direction::Short && held.size < -kPositionEpsilon);
    if (holds && held.entry_price > 0.0) {
        log::warn(kManager, "exchange confirms position — silent fill detected, adopting",
                  {{"order_id", order_id}, {"exchange_szi", held.size}, {"exchange_entry_px", held.entry_price}});
        // Filled when the exchange took the order, not when this check noticed it.
        const std::uint64_t filled_at = sent_time != 0 ? sent_time : exchange_time_;
        // The event carries the size without its sign, so -0.5 becomes 0.5 with Direction::Short.
        order_manager_.resolve_entry(
            OrderEvent::EntryFilled{order_id, held.entry_price, std::abs(held.size), filled_at, direction});
    } else {
        log::warn(kManager, "exchange confirms no position — genuine entry timeout",
                  {{"order_id", order_id}, {"exchange_szi", held.size}});
        order_manager_.resolve_entry(std::nullopt);
    }
    co_return true;
}

// Covers an exit that was sent and has no fill after kExitCheckUs. A flat account closes the
// position here; a remaining one makes the exit count as unfilled.
boost::asio::awaitable<bool> Engine::check_exit_position(std::uint64_t steady) {
    const auto& exit = order_manager_.pending_exit();
    if (!exit || !exit->sent || exit->filled_size != 0.0) co_return false;
    const std::uint64_t elapsed = elapsed_since(exit->submitted_at, steady);
    if (elapsed < kExitCheckUs) co_return false;
    const std::uint64_t order_id = exit->order_id;
    log::warn(kManager, "exit timed out with no fills — querying exchange for position",
              {{"order_id", order_id}, {"elapsed_ms", elapsed / 1000}});
    auto positions = co_await order_manager_.gateway().positions(order_manager_.account_address(), dex_of(coin_));
    auto position = positions ? position_of(*positions, coin_) : platform::Result<HeldPosition>(positions.error());
    // An unknown position is handled like one still held, so a failed query never closes the
    // position.
    if (!position) {
        log::error(kManager, "failed to verify exchange position on exit timeout — reverting to Open",
                   {{"order_id", order_id}, {"error", position.message()}});
        order_manager_.resolve_exit_unfilled();
        co_return true;
    }
    const HeldPosition held = *position;
    // Only the magnitude counts here: a long or a short remainder both mean the exit did not
    // complete.
    if (std::abs(held.size) < kPositionEpsilon) {
        log::warn(kManager, "exchange confirms no position — ghost exit, forcing NoPosition",
                  {{"order_id", order_id}, {"coin", coin_}});
        order_manager_.force_ghost_exit(exchange_time_);
    } else {
        order_manager_.resolve_exit_unfilled();
        log::error(kManager, "exit timed out, exchange still has position — reverting to Open",
                   {{"order_id", order_id}, {"exchange_szi", held.size}});
    }
    co_return true;
}

}  // namespace brackwater
