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

}  // namespace

SessionPlayer::SessionPlayer(test_support::FakeExchange& exchange, std::string coin, double equity)
    : exchange_(exchange), coin_(std::move(coin)), equity_(equity) {
    publish_account();
    responder_ = std::thread([this] {
        while (!stopping_.load()) {
            answer_orders();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

SessionPlayer::~SessionPlayer() {
    finish();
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
        if (position && mid_.load() == 0.0) mid_ = position->entry_price;
    }
    publish_account();
}

std::optional<test_support::SessionPosition> SessionPlayer::position() const {
    std::lock_guard lock(mutex_);
    return position_;
}

void SessionPlayer::reject_next_order(const std::string& error) {
    std::lock_guard lock(mutex_);
    exchange_.script_order_statuses(json::array({{{"error", error}}}));
    ++rejections_pending_;
}

void SessionPlayer::lose_next_exit_fill() {
    std::lock_guard lock(mutex_);
    lose_exit_fill_ = true;
}

void SessionPlayer::play(const test_support::MarketSession& session,
                         std::map<std::uint64_t, std::function<void()>> actions) {
    finish();
    mid_ = session.mid_at(0);
    player_ = std::thread([this, session, actions = std::move(actions)]() mutable {
        const auto start = std::chrono::steady_clock::now();
        auto action = actions.begin();
        for (const auto& frame : session.frames()) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(frame.offset_ms));
            mid_ = session.mid_at(frame.offset_ms);
            while (action != actions.end() && action->first <= frame.offset_ms) {
                action->second();
                ++action;
            }
            exchange_.push(frame.channel, frame.data);
        }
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

void SessionPlayer::answer_orders() {
    const auto actions = exchange_.actions();
    std::vector<std::pair<std::string, json>> pushes;
    {
        std::lock_guard lock(mutex_);
        for (; actions_seen_ < actions.size(); ++actions_seen_) {
            const auto& action = actions[actions_seen_].action;
            if (action.value("type", "") != "order") continue;
            // A scripted error answers the whole action; nothing fills.
            if (rejections_pending_ > 0) {
                --rejections_pending_;
                continue;
            }
            for (const auto& order : action["orders"]) {
                const std::uint64_t oid = next_oid_++;
                const bool buy = order.value("b", false);
                const bool reduce_only = order.value("r", false);
                const double limit = std::stod(order.value("p", "0"));
                double size = std::stod(order.value("s", "0"));
                const double signed_now = position_ ? position_->size : 0.0;
                if (reduce_only) size = std::min(size, std::abs(signed_now));
                if (size <= 0.0) continue;
                // The session's price, never beyond the order's limit.
                const double price = buy ? std::min(mid_.load(), limit) : std::max(mid_.load(), limit);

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
                // A lost fill: only the order update and the account state tell of it.
                const bool lost = reduce_only && std::exchange(lose_exit_fill_, false);
                if (!lost) pushes.emplace_back("userFills", messages::user_fills(account_, false, {fill}));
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
                pushes.emplace_back("orderUpdates", json::array({update}));

                const double signed_fill = buy ? size : -size;
                const double after = signed_now + signed_fill;
                if (std::abs(after) < 1e-9) {
                    position_.reset();
                } else if (!reduce_only) {
                    const double entry =
                        position_ ? (position_->entry_price * std::abs(signed_now) + price * size) / std::abs(after)
                                  : price;
                    position_ = test_support::SessionPosition{after, entry};
                } else {
                    position_->size = after;
                }
                fills_.push_back({!reduce_only, buy, price, size});
            }
        }
    }
    if (pushes.empty()) return;
    publish_account();
    for (auto& [channel, data] : pushes) exchange_.push(channel, data);
}

void SessionPlayer::publish_account() {
    std::lock_guard lock(mutex_);
    exchange_.set_info("clearinghouseState",
                       test_support::session_account_state(equity_, position_, coin_, wall_ms()));
}

}  // namespace e2e
