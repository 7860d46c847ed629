/*
 * Turns a list of price legs into a ready-made recording: a mid for each 100 ms step and, in order
 * of offset, the messages a client would receive. All the work happens in the constructor, where
 * one seeded generator drives price, trades, book and asset context together, so adding or moving
 * a draw changes everything after it. Two clocks run side by side: messages are stamped with wall
 * time, while candles are cut on simulated time that runs `compression` times faster. Once built,
 * the session is read-only, and the lookups answer from the stored mids, so a test can compare
 * behaviour with the exact path played.
 */
#include "tests/support/market_session.hpp"

#include "tests/support/exchange_messages.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>

namespace test_support {
namespace {

using nlohmann::json;

// Slot i of `candles_` belongs to entry i of this table; the two are matched by index alone.
constexpr auto& kIntervals = MarketSession::candle_intervals;

constexpr double kHalfSpread = 0.5;  // dollars: one tick either side of the mid
// With a half spread of 0.5 around a mid that ends in .5, bid and ask fall on whole dollars, one
// tick apart.
constexpr double kTick = 1.0;

}  // namespace

// Five decimals, zeros kept: 1.5 gives "1.50000", and anything below 0.000005 prints as zero.
std::string MarketSession::size_text(double size) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.5f", size);
    return buffer;
}

std::string MarketSession::price_text(double price) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", price);
    return buffer;
}

// The guard on the day's subtraction keeps an early wall start, such as the default 0, from
// wrapping the unsigned value.
MarketSession::MarketSession(MarketSessionOptions options) : options_(std::move(options)) {
    // Simulated time starts on a 30-minute boundary a day before the play, so that candles of
    // every interval open cleanly.
    const std::uint64_t day_before = options_.wall_start_ms > 86'400'000 ? options_.wall_start_ms - 86'400'000 : 0;
    sim_start_ms_ = day_before - day_before % 1'800'000;
    // Must come before generate(), which indexes one slot per interval; the slots stay empty until
    // the first step opens their candles.
    candles_.resize(kIntervals.size());
    generate();
}

// Walks the legs step by step, with `offset` running on across legs. Within a step the mid comes
// first, since quotes, trades, book and candles are all derived from it.
void MarketSession::generate() {
    std::mt19937_64 rng(options_.seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const std::string& coin = options_.coin;

    // Moved to the leg's target, not to its last mid, so noise and rounding in one leg do not
    // shift the line of the next.
    double anchor = options_.start_price;  // the leg's straight line starts here
    std::uint64_t offset = 0;
    double open_interest = 25'000.0;
    for (const SessionLeg& leg : options_.legs) {
        const double sim_ms = leg.sim_minutes * 60'000.0;
        // One simulated minute at compression 60 is 60,000 / 60 / 100 = 10 steps. A leg too short
        // for a step still gets one, which also keeps the division by `steps` valid.
        const auto steps = std::max<std::uint64_t>(
            1, static_cast<std::uint64_t>(std::llround(sim_ms / options_.compression / static_cast<double>(kStepMs))));
        // 50 bps from 97,000 gives a target of 97,485.
        const double target = anchor * (1.0 + leg.move_bps / 10'000.0);
        double noise = 0.0;
        double previous = mids_.empty() ? anchor : mids_.back();
        for (std::uint64_t step = 1; step <= steps; ++step, offset += kStepMs) {
            // Steps count from 1, so the last one lands exactly on the target.
            const double line = anchor + (target - anchor) * static_cast<double>(step) / static_cast<double>(steps);
            // Mean-reverting noise keeps the path near its line.
            noise = 0.8 * noise + gauss(rng) * leg.noise_bps;
            double mid = line * (1.0 + noise / 10'000.0);
            if (leg.noise_bps == 0.0) {
                // Monotone: never step back against the leg.
                mid = leg.move_bps >= 0.0 ? std::max(line, previous) : std::min(line, previous);
            }
            // For example 97,012.3 becomes 97,012.5, with the bid at 97,012.0 and the ask at
            // 97,013.0.
            mid = std::round(mid / kTick) * kTick + kHalfSpread;  // the mid sits between two ticks
            previous = mid;
            mids_.push_back(mid);
            const std::uint64_t wall_ms = options_.wall_start_ms + offset;
            // At compression 60 each step advances simulated time by 6 seconds, so a one-minute
            // candle lasts 10 steps.
            const std::uint64_t sim_now =
                sim_start_ms_ + static_cast<std::uint64_t>(static_cast<double>(offset) * options_.compression);
            const double bid = mid - kHalfSpread;
            const double ask = mid + kHalfSpread;

            // Trades: a few a step either way, and bursts that take one side hard.
            std::vector<messages::Trade> trades;
            // The draw is skipped when the leg has no bursts, so switching bursts on changes the
            // random sequence from here on.
            const bool burst = leg.bursts && unit(rng) < 0.08;
            // Rate 1 gives 5, hence 0 to 4 trades and 2 on average; rate 0 gives 1, hence none. A
            // burst ignores the rate and prints 12 to 23.
            const auto spread = static_cast<std::uint64_t>(std::llround(4.0 * leg.trade_rate)) + 1;
            const int count = burst ? 12 + static_cast<int>(rng() % 12) : static_cast<int>(rng() % spread);
            const bool leg_buys = leg.move_bps >= 0.0;
            const bool block = step == 1 && leg.block_size > 0.0;
            const bool block_sells = leg.block_offset_bps < 0.0;
            if (block) {
                messages::Trade trade;
                trade.coin = coin;
                trade.side = block_sells ? "A" : "B";
                // Rounded to a whole dollar: 30 bps below 97,000.5 is 96,709.4985, printed as
                // "96709.0".
                trade.px = price_text(std::round(mid * (1.0 + leg.block_offset_bps / 10'000.0)));
                trade.sz = size_text(leg.block_size);
                trade.time = wall_ms;
                trade.tid = next_tid_++;
                trades.push_back(std::move(trade));
            }
            // The three extra trades guarantee that a block meets an answer even when `count` is
            // 0.
            for (int i = 0; i < count + (block ? 3 : 0); ++i) {
                messages::Trade trade;
                trade.coin = coin;
                // A block outranks a burst: after a selling block the rest of the step buys,
                // whatever the leg's direction. Otherwise a burst follows the leg, and a plain
                // step tosses a coin for each trade.
                const bool buy = block ? block_sells : burst ? leg_buys : unit(rng) < 0.5;
                trade.side = buy ? "B" : "A";
                trade.px = price_text(buy ? ask : bid);
                // Sizes run from 0.2 to 1.7 in a burst and from 0.01 to 0.41 otherwise, before
                // scaling. The floor below keeps a small `trade_scale` from printing a size of
                // zero.
                double size = burst ? 0.2 + unit(rng) * 1.5 : 0.01 + unit(rng) * 0.4;
                size = std::max(0.001, size * leg.trade_scale);
                trade.sz = size_text(size);
                trade.time = wall_ms;
                trade.tid = next_tid_++;
                // A few dozen taker wallets, one of them large.
                const auto wallet = static_cast<unsigned>(rng() % 40);
                // Room for "0x", 40 hex digits and the terminator. The address goes on the buyer
                // for a buy and on the seller for a sell.
                char address[43];
                std::snprintf(address, sizeof address, "0x%040x", wallet + 1);
                (buy ? trade.buyer : trade.seller) = address;
                trades.push_back(std::move(trade));
            }
            if (!trades.empty()) {
                frames_.push_back({offset, "trades", messages::trades(trades)});
                for (const auto& trade : trades) {
                    for (auto& slot : candles_) {
                        if (slot) {
                            // Adds the size as printed, not as drawn, so volume agrees with what a
                            // reader of the trades would sum.
                            slot->volume += std::stod(trade.sz);
                            ++slot->trades;
                        }
                    }
                }
            }

            // Best bid and offer every step, the book every half second.
            frames_.push_back({offset, "bbo",
                               messages::bbo(coin, wall_ms,
                                             messages::Level{price_text(bid), size_text(0.5 + unit(rng) * 3.0), 3},
                                             messages::Level{price_text(ask), size_text(0.5 + unit(rng) * 3.0), 3})});
            // Offsets are multiples of 100 starting at 0, so this holds on the first step and on
            // each fifth one after it.
            if (offset % 500 == 0) {
                std::vector<messages::Level> bids, asks;
                for (int level = 0; level < kBookLevels; ++level) {
                    // Level 0 repeats the best price; level 19 lies 19 dollars further out.
                    const double depth = static_cast<double>(level) * kTick;
                    bids.push_back({price_text(bid - depth), size_text(0.2 + unit(rng) * 4.0),
                                    1 + static_cast<std::uint32_t>(rng() % 6)});
                    asks.push_back({price_text(ask + depth), size_text(0.2 + unit(rng) * 4.0),
                                    1 + static_cast<std::uint32_t>(rng() % 6)});
                }
                frames_.push_back({offset, "l2Book", messages::l2_book(coin, wall_ms, bids, asks)});
            }
            // The asset context every second.
            open_interest += leg.open_interest_per_minute * options_.compression * kStepMs / 60'000.0;
            // The drift above builds up on each step, 0.1 simulated minute at a time at
            // compression 60; the random part is added just when a context is sent.
            if (offset % 1000 == 0) {
                open_interest += gauss(rng) * 2.0;
                messages::AssetCtx ctx;
                ctx.open_interest = size_text(open_interest);
                ctx.mid_px = price_text(mid);
                ctx.impact_pxs = std::vector<std::string>{price_text(bid - kTick), price_text(ask + kTick)};
                frames_.push_back({offset, "activeAssetCtx", messages::active_asset_ctx(coin, ctx)});
            }
            add_candles(offset, sim_now, mid);
        }
        anchor = target;
    }
    // One step past the last frame: ten steps end with offset 900 and a length of 1,000.
    length_ms_ = offset;
}

// Updates the open candle of each interval with this step's mid. Highs and lows therefore follow
// the mid, not the trade prices.
void MarketSession::add_candles(std::uint64_t offset_ms, std::uint64_t sim_ms, double mid) {
    for (std::size_t i = 0; i < kIntervals.size(); ++i) {
        const auto& [name, period] = kIntervals[i];
        // For a five-minute period, 3,725,000 rounds down to 3,600,000.
        const std::uint64_t open_ms = sim_ms - sim_ms % period;
        auto& slot = candles_[i];
        // False for the very first candle, which is still sent because offset 0 passes the
        // once-a-second test. A step longer than a period skips the periods in between without a
        // candle.
        const bool rolled = slot && slot->open_ms != open_ms;
        if (!slot || rolled) slot = OpenCandle{open_ms, mid, mid, mid, mid, 0.0, 0};
        slot->high = std::max(slot->high, mid);
        slot->low = std::min(slot->low, mid);
        slot->close = mid;
        // The channel repeats the open candle every second and at once when a new one opens;
        // the new open time is what tells a reader the previous candle closed.
        if (!rolled && offset_ms % 1000 != 0) continue;
        messages::CandleBar bar;
        bar.t = slot->open_ms;
        // The end is inclusive: a one-minute candle opened at 3,600,000 ends at 3,659,999.
        bar.T = slot->open_ms + period - 1;
        bar.s = options_.coin;
        bar.i = name;
        bar.o = price_text(slot->open);
        bar.c = price_text(slot->close);
        bar.h = price_text(slot->high);
        bar.l = price_text(slot->low);
        bar.v = size_text(slot->volume);
        bar.n = slot->trades;
        frames_.push_back({offset_ms, "candle", messages::candle(bar)});
    }
}

double MarketSession::mid_at(std::uint64_t offset_ms) const {
    if (mids_.empty()) return options_.start_price;
    // Offset 250 gives index 2, the step at 200 ms; offsets past the end return the last mid.
    const std::size_t index = std::min<std::size_t>(offset_ms / kStepMs, mids_.size() - 1);
    return mids_[index];
}

double MarketSession::low_until(std::uint64_t offset_ms) const {
    // Without this check `size() - 1` would wrap on an empty path.
    if (mids_.empty()) return options_.start_price;
    // The added 1 makes the range include the step at the offset: 250 covers indexes 0 to 2.
    const std::size_t end = std::min<std::size_t>(offset_ms / kStepMs, mids_.size() - 1) + 1;
    return *std::min_element(mids_.begin(), mids_.begin() + static_cast<std::ptrdiff_t>(end));
}

double MarketSession::high_until(std::uint64_t offset_ms) const {
    if (mids_.empty()) return options_.start_price;
    const std::size_t end = std::min<std::size_t>(offset_ms / kStepMs, mids_.size() - 1) + 1;
    return *std::max_element(mids_.begin(), mids_.begin() + static_cast<std::ptrdiff_t>(end));
}

// The session's coin comes first in the universe, at index 0; the second asset is fixed.
json MarketSession::meta() const {
    return {{"universe",
             {{{"name", options_.coin}, {"szDecimals", 5}, {"maxLeverage", 40}},
              {{"name", "ETH"}, {"szDecimals", 4}, {"maxLeverage", 25}}}}};
}

// These times follow the wall clock, unlike the candle frames of the play. The wall start must be
// at least `count` minutes above zero, because the subtractions are unsigned.
json MarketSession::candle_history(std::size_t count) const {
    // Closed one-minute candles up to the play's start, easing down into the start price.
    json candles = json::array();
    // A start of 630,000 gives 540,000, the latest minute that has fully closed by then.
    const std::uint64_t last_open = options_.wall_start_ms - options_.wall_start_ms % 60'000 - 60'000;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t open_ms = last_open - (count - 1 - i) * 60'000;
        const double ahead = static_cast<double>(count - i);
        // With 100 candles and a start price of 97,000, closes fall from 98,940 to 97,019.4.
        const double close = options_.start_price * (1.0 + 0.02 * ahead / static_cast<double>(count));
        messages::CandleBar bar;
        bar.t = open_ms;
        bar.T = open_ms + 59'999;
        bar.s = options_.coin;
        bar.i = "1m";
        bar.o = bar.h = price_text(close + 4.0);
        bar.l = price_text(close - 4.0);
        bar.c = price_text(close);
        bar.v = "12.5";
        bar.n = 40;
        candles.push_back(messages::candle(bar));
    }
    return candles;
}

// A missing position and one of size 0 give the same answer: an account with no positions.
json session_account_state(double equity, const std::optional<SessionPosition>& position, const std::string& coin,
                           std::uint64_t time_ms) {
    messages::AccountState state;
    state.account_value = state.cross_account_value = MarketSession::price_text(equity);
    state.withdrawable = MarketSession::price_text(equity * 0.9);
    state.time = time_ms;
    if (position && position->size != 0.0) {
        messages::PositionEntry entry;
        entry.coin = coin;
        char size[32];
        // The sign survives formatting, so a short is reported with a negative size.
        std::snprintf(size, sizeof size, "%.5f", position->size);
        entry.szi = size;
        entry.entry_px = MarketSession::price_text(position->entry_price);
        state.positions.push_back(entry);
    }
    return messages::clearinghouse_state(state);
}

}  // namespace test_support
