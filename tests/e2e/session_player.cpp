/*
 * Turns orders accepted by the fake exchange into fills, queued messages and a moved position
 * while a scripted market is played to its clients. The play thread moves the mid and pushes
 * market frames; the exchange's matcher callback prices an order at that mid, queues its account
 * messages and republishes the account state; the responder thread sends the messages once due.
 * One mutex guards the position, fills, delays and queue, while the mid is atomic so the play
 * thread can set it without locking. The exchange is held by reference and must outlive the
 * player.
 */
#include "tests/e2e/session_player.hpp"

#include "tests/support/exchange_messages.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace e2e {
namespace {

using nlohmann::json;
namespace messages = test_support::messages;

constexpr double kTakerFee = 0.000432;  // what the exchange charges the account per fill

std::uint64_t wall_ms() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

std::string size_text(double size) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.5f", size);
    return buffer;
}

std::string fee_text(double fee) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.10f", fee);
    return buffer;
}

}  // namespace

SessionPlayer::SessionPlayer(test_support::FakeExchange& exchange, std::string coin, double equity)
    : exchange_(exchange), coin_(std::move(coin)), equity_(equity) {
    publish_account();
    exchange_.set_order_matcher(
        [this](const nlohmann::ordered_json& order, std::uint64_t oid) { return match(order, oid); });
    responder_ = std::thread([this] {
        while (!stopping_.load()) {
            send_due_pushes();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
}

// The play ends first, since it still uses the exchange, and the matcher goes next so that no new
// order calls into a dying object. Messages not yet due when the responder stops are dropped.
SessionPlayer::~SessionPlayer() {
    finish();
    exchange_.set_order_matcher(nullptr);
    stopping_ = true;
    responder_.join();
}

void SessionPlayer::set_account(std::string address) {
    std::lock_guard lock(mutex_);
    account_ = std::move(address);
}

void SessionPlayer::set_position(std::optional<test_support::SessionPosition> position) {
    {
        std::lock_guard lock(mutex_);
        position_ = position;
        // A mid of 0.0 means no price is known yet; without this seed a buy placed before any play
        // would fill at 0.
        if (position && mid_.load() == 0.0) mid_ = position->entry_price;
    }
    // Called outside the block above because it takes the same non-recursive mutex.
    publish_account();
}

std::optional<test_support::SessionPosition> SessionPlayer::position() const {
    std::lock_guard lock(mutex_);
    return position_;
}

void SessionPlayer::reject_next_order(const std::string& error) {
    exchange_.script_order_statuses(json::array({{{"error", error}}}));
}

void SessionPlayer::delay_next_fill(FillKind kind, std::optional<std::chrono::milliseconds> delay) {
    std::lock_guard lock(mutex_);
    // An entry holding no value means a lost message, while a missing entry means the usual 5 ms;
    // a second call before the fill replaces the first.
    fill_delays_[kind] = delay;
}

void SessionPlayer::play(const test_support::MarketSession& session,
                         std::map<std::uint64_t, std::function<void()>> actions) {
    // Waits out an earlier play, as assigning to a thread that is still joinable ends the process.
    finish();
    mid_ = session.mid_at(0);
    player_ = std::thread([this, session, actions = std::move(actions)]() mutable {
        const auto start = std::chrono::steady_clock::now();
        auto action = actions.begin();
        for (const auto& frame : session.frames()) {
            // Offsets count from one fixed start, so a slow action or push does not shift later
            // frames.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(frame.offset_ms));
            mid_ = session.mid_at(frame.offset_ms);
            // Actions wait for the first frame at or past their offset and run before its push:
            // with frames at 100 and 200 ms, an action at 150 runs at 200.
            while (action != actions.end() && action->first <= frame.offset_ms) {
                action->second();
                ++action;
            }
            exchange_.push(frame.channel, frame.data);
        }
        // Whatever is scheduled after the last frame runs at once, in offset order.
        for (; action != actions.end(); ++action) action->second();
    });
}

void SessionPlayer::finish() {
    if (player_.joinable()) player_.join();
}

std::vector<SessionFill> SessionPlayer::fills() const {
    std::lock_guard lock(mutex_);
    return fills_;
}

nlohmann::ordered_json SessionPlayer::match(const nlohmann::ordered_json& order, std::uint64_t oid) {
    nlohmann::ordered_json status;
    {
        std::lock_guard lock(mutex_);
        const bool buy = order.value("b", false);
        const bool reduce_only = order.value("r", false);
        const double limit = std::stod(order.value("p", "0"));
        double size = std::stod(order.value("s", "0"));
        const double signed_now = position_ ? position_->size : 0.0;
        // An exit is capped at the open size: 0.05 against a position of 0.02 fills 0.02, and with
        // no position the size becomes 0 and is refused below, before anything is queued or
        // recorded.
        if (reduce_only) size = std::min(size, std::abs(signed_now));
        if (size <= 0.0) return {{"error", "Reduce only order would increase position. asset=0"}};
        // The session's price, never beyond the order's limit.
        const double price = buy ? std::min(mid_.load(), limit) : std::max(mid_.load(), limit);

        // An exit is named after the position it closes, so a sell that closes a long reads "Close
        // Long".
        const bool long_side = reduce_only ? signed_now > 0.0 : buy;
        messages::Fill fill;
        fill.coin = coin_;
        fill.px = test_support::MarketSession::price_text(price);
        fill.sz = size_text(size);
        fill.side = buy ? "B" : "A";
        fill.time = wall_ms();
        fill.dir = std::string(reduce_only ? "Close " : "Open ") + (long_side ? "Long" : "Short");
        fill.oid = oid;
        fill.tid = next_tid_++;
        // Uses the price as reported, after its rounding to text: 97000 * 0.02 * 0.000432 gives
        // "0.8380800000".
        fill.fee = fee_text(std::stod(fill.px) * size * kTakerFee);
        status = {{"filled", {{"totalSz", fill.sz}, {"avgPx", fill.px}, {"oid", oid}}}};

        const auto now = std::chrono::steady_clock::now();
        const FillKind kind = reduce_only ? FillKind::Exit : FillKind::Entry;
        std::optional<std::chrono::milliseconds> delay = std::chrono::milliseconds(5);
        if (const auto scripted = fill_delays_.find(kind); scripted != fill_delays_.end()) {
            delay = scripted->second;
            // Erased on use, so the scripted delay covers a single fill.
            fill_delays_.erase(scripted);
        }
        // A lost fill: only the order update and the account state tell of it.
        if (delay) pushes_.push_back({now + *delay, "userFills", messages::user_fills(account_, false, {fill})});
        json update{{"order",
                     {{"coin", coin_},
                      {"side", fill.side},
                      {"limitPx", order.value("p", "0")},
                      {"sz", "0.0"},
                      {"oid", oid},
                      {"timestamp", fill.time},
                      {"origSz", order.value("s", "0")}}},
                    {"status", "filled"},
                    {"statusTimestamp", fill.time}};
        if (order.contains("c")) update["order"]["cloid"] = order["c"];
        // Not subject to the scripted delay, so this update can arrive well before the fill
        // message, or without one.
        pushes_.push_back({now + std::chrono::milliseconds(5), "orderUpdates", json::array({update})});

        const double signed_fill = buy ? size : -size;
        const double after = signed_now + signed_fill;
        // The tolerance keeps floating-point residue from leaving a tiny position open.
        if (std::abs(after) < 1e-9) {
            position_.reset();
        } else if (!reduce_only) {
            // Size-weighted average: 0.02 at 97000 plus 0.02 at 98000 gives an entry of 97500.
            const double entry =
                position_ ? (position_->entry_price * std::abs(signed_now) + price * size) / std::abs(after) : price;
            position_ = test_support::SessionPosition{after, entry};
        } else {
            // A partial exit keeps the entry price.
            position_->size = after;
        }
        fills_.push_back({!reduce_only, buy, std::stod(fill.px), size, fill.time});
    }
    // Done before the status is returned, so an account query made after the reply already sees
    // the new position.
    publish_account();
    return status;
}

void SessionPlayer::send_due_pushes() {
    std::vector<Push> due;
    {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        // Stable, so messages due in the same pass leave in the order they were queued.
        const auto ready = std::stable_partition(pushes_.begin(), pushes_.end(), [&](const Push& p) { return p.due <= now; });
        due.assign(std::make_move_iterator(pushes_.begin()), std::make_move_iterator(ready));
        pushes_.erase(pushes_.begin(), ready);
    }
    // Sent without the lock, so a slow push does not hold up matching.
    for (auto& push : due) exchange_.push(push.channel, push.data);
}

void SessionPlayer::publish_account() {
    // Callers must not hold the mutex.
    std::lock_guard lock(mutex_);
    exchange_.set_info("clearinghouseState",
                       test_support::session_account_state(equity_, position_, coin_, wall_ms()));
}

}  // namespace e2e
