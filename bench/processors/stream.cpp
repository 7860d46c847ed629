/*
 * Builds a synthetic market in memory, drawing everything from one generator seeded by the caller.
 * Time advances one taker order at a time: books and contexts that have fallen due are appended
 * first, using the price the previous order left behind, then the order's fills. Because the draws
 * share one generator, adding, removing or reordering one changes the rest of the stream.
 */
#include "bench/processors/stream.hpp"

#include <algorithm>
#include <cmath>
#include <random>

namespace bench {

using brackwater::Address;
using brackwater::BookLevel;
using brackwater::EngineEvent;
using brackwater::TradeSide;

namespace {

constexpr std::uint64_t kStart = 1'765'000'000'000'000;
constexpr std::uint64_t kBookEvery = 500'000;
constexpr std::uint64_t kContextEvery = 3'000'000;

EngineEvent::Book book_at(std::uint64_t ts, double mid, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> size(0.01, 4.0);
    EngineEvent::Book book;
    book.ts_us = ts;
    for (int i = 0; i < 20; ++i) {
        // Braces evaluate left to right, so the size is drawn before the integer. A mid of 60,000
        // gives bids from 59,999.5 down to 59,980.5 and asks from 60,000.5 up to 60,019.5.
        book.bids.push_back(BookLevel{mid - 0.5 - i, size(rng), static_cast<std::uint32_t>(1 + rng() % 12)});
        book.asks.push_back(BookLevel{mid + 0.5 + i, size(rng), static_cast<std::uint32_t>(1 + rng() % 12)});
    }
    return book;
}

}  // namespace

MarketStream generate_stream(std::size_t trade_count, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::exponential_distribution<double> burst_gap(1.0 / 4'000.0);   // us
    std::exponential_distribution<double> calm_gap(1.0 / 250'000.0);  // us
    std::lognormal_distribution<double> size(std::log(0.01), 1.6);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::geometric_distribution<int> fills(0.45);

    std::vector<Address> takers(5'000);
    for (auto& taker : takers) {
        for (auto& byte : taker) byte = static_cast<std::uint8_t>(rng());
    }
    // Few takers trade often: a squared uniform index favours the start of the pool.
    auto pick_taker = [&] {
        // A draw of 0.5 gives index 1,250 of 5,000, so half the picks fall in the first quarter of
        // the pool.
        const double u = unit(rng);
        return takers[static_cast<std::size_t>(u * u * static_cast<double>(takers.size()))];
    };

    MarketStream stream;
    stream.trades.reserve(trade_count);
    double price = 60'000.0;
    std::uint64_t t = kStart;
    std::uint64_t next_book = kStart;
    std::uint64_t next_context = kStart;
    double open_interest = 25'000.0;
    bool bursting = false;

    while (stream.trades.size() < trade_count) {
        if (unit(rng) < (bursting ? 0.02 : 0.01)) bursting = !bursting;
        // The added 1 keeps time moving forward when a gap truncates to zero.
        t += static_cast<std::uint64_t>(bursting ? burst_gap(rng) : calm_gap(rng)) + 1;

        // A long gap can owe several books, which then share one mid price.
        while (next_book <= t) {
            stream.books.push_back(book_at(next_book, price, rng));
            next_book += kBookEvery;
        }
        while (next_context <= t) {
            open_interest *= 1.0 + (unit(rng) - 0.5) * 0.004;
            stream.contexts.push_back({next_context, open_interest, 0.0000125 * (unit(rng) - 0.3)});
            next_context += kContextEvery;
        }

        // One taker order, filled against one or more makers at walking prices.
        const TradeSide side = unit(rng) < 0.5 ? TradeSide::Buy : TradeSide::Sell;
        const bool liquidation = unit(rng) < 0.005;
        std::optional<Address> taker;
        if (unit(rng) > 0.03) taker = pick_taker();
        const int count = 1 + std::min(fills(rng), 11);
        for (int i = 0; i < count && stream.trades.size() < trade_count; ++i) {
            EngineEvent::Trade trade;
            trade.taker = taker;
            trade.ts_us = t;
            trade.px = price;
            // Rounding to five decimals can give zero, which the lower bound lifts to 0.00001.
            trade.sz = std::clamp(std::round(size(rng) * 1e5) / 1e5, 0.00001, 60.0);
            trade.tid = stream.trades.size() + 1;
            trade.side = side;
            trade.is_liquidation = liquidation;
            stream.trades.push_back(trade);
            // A buy of three fills from 60,000 trades at 60,000, 60,001 and 60,002 and leaves
            // 60,003.
            price += side == TradeSide::Buy ? 1.0 : -1.0;
        }
        price += std::round((unit(rng) - 0.5) * (bursting ? 12.0 : 4.0));
        price = std::max(price, 1'000.0);
    }
    // Shifting a replay by this length puts its first book one microsecond after the last trade of
    // the pass before.
    stream.duration_us = t + 1 - kStart;
    return stream;
}

}  // namespace bench
