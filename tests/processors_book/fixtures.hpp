#pragma once
// Builders for the events the book and order-flow processor tests feed, and a tight
// relative comparison for computed floats.

#include "core/ingestion/events.hpp"

#include <gmock/gmock.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace brackwater::testing {

inline EngineEvent::Trade trade(std::uint64_t ts_us, double px, double sz, TradeSide side,
                                std::optional<Address> taker = std::nullopt) {
    EngineEvent::Trade t;
    t.taker = taker;
    t.ts_us = ts_us;
    t.px = px;
    t.sz = sz;
    t.side = side;
    return t;
}

inline EngineEvent::Trade buy(std::uint64_t ts_us, double px, double sz) {
    return trade(ts_us, px, sz, TradeSide::Buy);
}

inline EngineEvent::Trade sell(std::uint64_t ts_us, double px, double sz) {
    return trade(ts_us, px, sz, TradeSide::Sell);
}

// A distinct address per number; its leading bytes carry the number, big-endian, so the
// address order follows the number order.
inline Address address(std::uint32_t number) {
    Address a{};
    a[0] = static_cast<std::uint8_t>(number >> 24);
    a[1] = static_cast<std::uint8_t>(number >> 16);
    a[2] = static_cast<std::uint8_t>(number >> 8);
    a[3] = static_cast<std::uint8_t>(number);
    for (std::size_t i = 4; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(0xA5 ^ i);
    return a;
}

inline EngineEvent::Book book(std::vector<BookLevel> bids, std::vector<BookLevel> asks) {
    EngineEvent::Book b;
    b.bids = std::move(bids);
    b.asks = std::move(asks);
    return b;
}

// Equal within 1e-12 of the expected magnitude; exact when 0 is expected.
inline ::testing::Matcher<double> Near(double expected, double relative = 1e-12) {
    return ::testing::DoubleNear(expected, relative * std::abs(expected));
}

// The exponential averages as written: first sample taken as it is, later ones blended.
struct ReferenceEma {
    double alpha;
    double value = 0.0;
    bool started = false;
    double operator()(double s) {
        value = started ? (1.0 - alpha) * value + alpha * s : s;
        started = true;
        return value;
    }
};

struct ReferenceEwStats {
    double alpha;
    double mean = 0.0;
    double variance = 0.0;
    bool started = false;
    double operator()(double s) {  // z-score of s
        if (!started) {
            started = true;
            mean = s;
            return 0.0;
        }
        const double d = s - mean;
        mean += alpha * d;
        variance = (1.0 - alpha) * (variance + alpha * d * d);
        const double sd = std::sqrt(variance);
        return sd < 1e-10 ? 0.0 : (s - mean) / sd;
    }
};

constexpr std::uint64_t kSecond = 1'000'000;
// 2026-01-05 00:00:00 UTC, a day boundary.
constexpr std::uint64_t kDayStart = 1'767'571'200ULL * kSecond;

}  // namespace brackwater::testing
