/*
 * Simulates the market of one coin and turns each step into the exchange's messages. step moves
 * the price first and then builds the messages around that one mid. A burst that starts in
 * add_trades sways the trades of its own step and pushes the price from the next step on. All
 * random draws share one generator, so adding or moving a draw changes what follows it.
 */
#include "bench/app_soak/live_market.hpp"

#include "tests/support/exchange_messages.hpp"
#include "tests/support/market_session.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace app_soak {
namespace {

namespace messages = test_support::messages;
using test_support::MarketSession;

constexpr auto& kIntervals = MarketSession::candle_intervals;
constexpr double kTick = 1.0;
// The mid lies halfway between two ticks, so both quotes land on whole ticks: 97,000.5 gives
// 97,000 and 97,001.
constexpr double kHalfSpread = 0.5;
constexpr std::size_t kMakers = 32;  // market makers on the passive side of every trade

// The mixing steps of SplitMix64. It keeps no state, so a number gives the same result each time,
// which address relies on to name the same party again.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// A stable, random-looking address for a number.
std::string address(std::uint64_t number) {
    // The three parts give 16 + 16 + 8 hex digits, the 40 of an address. The XOR constants keep
    // the parts from repeating each other.
    char text[64];
    std::snprintf(text, sizeof text, "0x%016llx%016llx%08llx", static_cast<unsigned long long>(mix(number)),
                  static_cast<unsigned long long>(mix(number ^ 0x5555)),
                  static_cast<unsigned long long>(mix(number ^ 0xaaaa) & 0xffffffffULL));
    return text;
}

}  // namespace

LiveMarket::LiveMarket(LiveMarketOptions options)
    : options_(std::move(options)),
      rng_(options_.seed),
      anchor_(options_.start_price),
      mid_(options_.start_price),
      candles_(kIntervals.size()) {
    // Counts from 1 because the main coin is one of mids_coins: 300 gives 299 others, priced from
    // 1 to 501.
    for (std::size_t i = 1; i < options_.mids_coins; ++i) other_mids_.push_back(1.0 + unit_(rng_) * 500.0);
}

void LiveMarket::move_price() {
    // A slowly wandering level with mean-reverting noise around it; bursts push it their way.
    anchor_ *= 1.0 + gauss_(rng_) * 0.3 / 10'000.0;
    // 1.5 basis points a step: twenty such steps move the level by about 0.3 percent.
    if (burst_steps_left_ > 0) anchor_ *= 1.0 + (burst_buys_ ? 1.5 : -1.5) / 10'000.0;
    // Each step keeps 80 percent of the old noise, so a deviation of 1 fades to about 0.33 in five
    // steps unless new noise feeds it.
    noise_bps_ = 0.8 * noise_bps_ + gauss_(rng_) * 0.5;
    // Rounds to a tick and then adds the half spread, so 97,003.2 becomes 97,003.5.
    mid_ = std::round(anchor_ * (1.0 + noise_bps_ / 10'000.0) / kTick) * kTick + kHalfSpread;
}

std::string LiveMarket::taker() {
    // takers_ is both the count and the highest number handed out, so 1 to takers_ are the known
    // addresses. The first call has none to reuse and must make one.
    if (takers_ == 0 || unit_(rng_) < options_.new_taker_share) return address(++takers_);
    // The earliest addresses trade far more often than the latest.
    const double u = unit_(rng_);
    // Cubing pulls the draw towards 0: with 1,001 takers, u = 0.5 gives 1 + 125 = 126. With a
    // single taker the result is 1.
    return address(1 + static_cast<std::uint64_t>(u * u * u * static_cast<double>(takers_ - 1)));
}

void LiveMarket::add_trades(std::uint64_t wall_ms, std::vector<LiveFrame>& frames) {
    // A chance of 0.002 a step means a burst about 50 seconds after the last one ended, on
    // average. It lasts 5 to 24 steps, this one included.
    if (burst_steps_left_ == 0 && unit_(rng_) < 0.002) {
        burst_steps_left_ = 5 + static_cast<int>(rng_() % 20);
        burst_buys_ = unit_(rng_) < 0.5;
    }
    const bool burst = burst_steps_left_ > 0;
    if (burst) --burst_steps_left_;
    // The mean for one step: 400 trades a second over 100 ms make 40.
    std::poisson_distribution<int> count_of(options_.trades_per_second * static_cast<double>(kStepMs) / 1000.0);
    const int count = count_of(rng_);
    std::vector<messages::Trade> trades;
    trades.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        messages::Trade trade;
        trade.coin = options_.coin;
        // In a burst 85 percent of the trades take its side and the rest toss a coin, so about
        // 92.5 percent go one way.
        const bool buy = burst && unit_(rng_) < 0.85 ? burst_buys_ : unit_(rng_) < 0.5;
        trade.side = buy ? "B" : "A";
        trade.px = MarketSession::price_text(buy ? mid_ + kHalfSpread : mid_ - kHalfSpread);
        // The product of two draws favours small sizes: outside a burst they run from 0.001 to
        // 0.401 and average about 0.1.
        const double size = burst ? 0.05 + unit_(rng_) * 1.5 : 0.001 + unit_(rng_) * unit_(rng_) * 0.4;
        trade.sz = MarketSession::size_text(size);
        trade.time = wall_ms;
        trade.tid = next_tid_++;
        // Maker numbers start at a billion, far above the taker numbers that count up from 1, so
        // the two groups stay apart.
        const std::string maker = address(1'000'000'000 + rng_() % kMakers);
        trade.buyer = buy ? taker() : maker;
        trade.seller = buy ? maker : taker();
        for (auto& candle : candles_) {
            candle.volume += size;
            ++candle.trades;
        }
        trades.push_back(std::move(trade));
    }
    trades_ += trades.size();
    if (!trades.empty()) frames.push_back({"trades", messages::trades(trades)});
}

void LiveMarket::add_candles(std::uint64_t wall_ms, bool every_interval, std::vector<LiveFrame>& frames) {
    for (std::size_t i = 0; i < kIntervals.size(); ++i) {
        const auto& [name, period] = kIntervals[i];
        // Rounds down to a multiple of the period: with 60,000, a time of 125,000 opens at
        // 120,000.
        const std::uint64_t open_ms = wall_ms - wall_ms % period;
        OpenCandle& slot = candles_[i];
        const bool rolled = slot.open_ms != open_ms;
        if (rolled) slot = OpenCandle{open_ms, mid_, mid_, mid_, mid_, 0.0, 0};
        slot.high = std::max(slot.high, mid_);
        slot.low = std::min(slot.low, mid_);
        slot.close = mid_;
        // The channel repeats the open candle all along and at once when a new one opens.
        if (!rolled && !every_interval) continue;
        messages::CandleBar bar;
        bar.t = slot.open_ms;
        // The last millisecond that belongs to the candle, so one that opens at 120,000 with a
        // period of 60,000 ends at 179,999.
        bar.T = slot.open_ms + period - 1;
        bar.s = options_.coin;
        bar.i = name;
        bar.o = MarketSession::price_text(slot.open);
        bar.c = MarketSession::price_text(slot.close);
        bar.h = MarketSession::price_text(slot.high);
        bar.l = MarketSession::price_text(slot.low);
        bar.v = MarketSession::size_text(slot.volume);
        bar.n = slot.trades;
        frames.push_back({"candle", messages::candle(bar)});
    }
}

void LiveMarket::add_mids(std::vector<LiveFrame>& frames) {
    std::vector<std::pair<std::string, std::string>> mids{{options_.coin, MarketSession::price_text(mid_)}};
    for (std::size_t i = 0; i < other_mids_.size(); ++i) {
        // These prices move only when the message is built, so mids_every_ms also sets how fast
        // they wander.
        other_mids_[i] *= 1.0 + gauss_(rng_) * 2.0 / 10'000.0;
        char price[32];
        std::snprintf(price, sizeof price, "%.4f", other_mids_[i]);
        mids.emplace_back("COIN" + std::to_string(i), price);
    }
    frames.push_back({"allMids", messages::all_mids(mids)});
}

std::vector<LiveFrame> LiveMarket::step(std::uint64_t wall_ms) {
    // The rhythms below count steps, not wall time. The first step has offset 0, so it brings the
    // book, the asset context and the mids together.
    const std::uint64_t offset = steps_++ * kStepMs;
    move_price();
    std::vector<LiveFrame> frames;
    add_trades(wall_ms, frames);
    const double bid = mid_ - kHalfSpread;
    const double ask = mid_ + kHalfSpread;
    frames.push_back({"bbo", messages::bbo(options_.coin, wall_ms,
                                           messages::Level{MarketSession::price_text(bid), MarketSession::size_text(0.5 + unit_(rng_) * 3.0), 3},
                                           messages::Level{MarketSession::price_text(ask), MarketSession::size_text(0.5 + unit_(rng_) * 3.0), 3})});
    if (offset % 500 == 0) {
        std::vector<messages::Level> bids, asks;
        for (int level = 0; level < MarketSession::kBookLevels; ++level) {
            const double depth = static_cast<double>(level) * kTick;
            bids.push_back({MarketSession::price_text(bid - depth), MarketSession::size_text(0.2 + unit_(rng_) * 4.0),
                            1 + static_cast<std::uint32_t>(rng_() % 6)});
            asks.push_back({MarketSession::price_text(ask + depth), MarketSession::size_text(0.2 + unit_(rng_) * 4.0),
                            1 + static_cast<std::uint32_t>(rng_() % 6)});
        }
        frames.push_back({"l2Book", messages::l2_book(options_.coin, wall_ms, bids, asks)});
    }
    const bool second = offset % 1000 == 0;
    if (second) {
        open_interest_ += gauss_(rng_) * 2.0;
        messages::AssetCtx ctx;
        ctx.open_interest = MarketSession::size_text(open_interest_);
        ctx.mid_px = MarketSession::price_text(mid_);
        ctx.impact_pxs = std::vector<std::string>{MarketSession::price_text(bid - kTick), MarketSession::price_text(ask + kTick)};
        frames.push_back({"activeAssetCtx", messages::active_asset_ctx(options_.coin, ctx)});
    }
    add_candles(wall_ms, second, frames);
    // mids_every_ms must not be 0. Offsets are multiples of 100, so a value of 250 sends only
    // every 500 ms.
    if (offset % options_.mids_every_ms == 0) add_mids(frames);
    return frames;
}

}  // namespace app_soak
