#pragma once
// The records that feed the engine. Plain values: a producer moves an event into the
// event channel, the engine owns it once received. Times are microseconds since the epoch.

#include "core/engine/enums.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brackwater {

enum class TradeSide : std::uint8_t { Buy = 0, Sell = 1 };  // exchange sides "B" and "A"

// A taker address as its 20 raw bytes: keeps a trade event free of heap memory.
using Address = std::array<std::uint8_t, 20>;

// Exchange milliseconds to event microseconds; none when the result would not fit the signed
// 64-bit time the store keeps (such a time cannot be real).
constexpr std::optional<std::uint64_t> micros_from_ms(std::uint64_t ms) {
    constexpr std::uint64_t kLatestMs = static_cast<std::uint64_t>(INT64_MAX) / 1000;
    if (ms > kLatestMs) return std::nullopt;
    return ms * 1000;
}

// "0x" followed by 40 lower-case hexadecimal digits.
std::string address_text(const Address& address);

struct BookLevel {
    double px = 0.0;
    double sz = 0.0;
    std::uint32_t n = 0;
    friend bool operator==(const BookLevel&, const BookLevel&) = default;
};

enum class CancelReason : std::uint8_t { EntryTimeout, SignalInvalidated, ExchangeReject };

std::string_view to_text(CancelReason reason);  // the variant name

struct OrderEvent {
    struct EntryFilled {
        std::uint64_t order_id = 0;
        double fill_price = 0.0;
        double fill_size = 0.0;
        std::uint64_t timestamp = 0;
        Direction direction = Direction::Long;
        friend bool operator==(const EntryFilled&, const EntryFilled&) = default;
    };
    struct ExitFilled {
        std::uint64_t order_id = 0;
        double fill_price = 0.0;
        double fill_size = 0.0;
        std::uint64_t timestamp = 0;
        friend bool operator==(const ExitFilled&, const ExitFilled&) = default;
    };
    struct OrderCancelled {
        std::uint64_t order_id = 0;
        CancelReason reason = CancelReason::ExchangeReject;
        friend bool operator==(const OrderCancelled&, const OrderCancelled&) = default;
    };
    using Variant = std::variant<EntryFilled, ExitFilled, OrderCancelled>;

    Variant value;

    template <typename Kind>
        requires std::is_constructible_v<Variant, Kind>
    OrderEvent(Kind kind) : value(std::move(kind)) {}

    std::uint64_t order_id() const;
    friend bool operator==(const OrderEvent&, const OrderEvent&) = default;
};

// Debug text: `EntryFilled { order_id: 7, fill_price: 101.0, ..., direction: Long }`.
std::string to_text(const OrderEvent& event);

struct EngineEvent {
    struct Trade {
        std::optional<Address> taker;  // absent when the exchange reported an all-zero address
        std::uint64_t ts_us = 0;
        double px = 0.0;
        double sz = 0.0;
        std::uint64_t tid = 0;
        TradeSide side = TradeSide::Buy;
        bool is_liquidation = false;
        friend bool operator==(const Trade&, const Trade&) = default;
    };
    struct Book {
        std::vector<BookLevel> bids;
        std::vector<BookLevel> asks;
        std::uint64_t ts_us = 0;
        friend bool operator==(const Book&, const Book&) = default;
    };
    struct Bbo {
        std::uint64_t ts_us = 0;
        double bid_px = 0.0;
        double ask_px = 0.0;
        friend bool operator==(const Bbo&, const Bbo&) = default;
    };
    struct AssetCtx {
        std::uint64_t ts_us = 0;  // local wall clock when mapped
        double open_interest = 0.0;
        double funding = 0.0;
        friend bool operator==(const AssetCtx&, const AssetCtx&) = default;
    };
    struct CandleClosed {
        std::uint64_t ts_us = 0;  // close time of the candle
        double close = 0.0;
        std::uint8_t timeframe = 0;  // 0: 1 min, 1: 5 min, 2: 15 min, 3: 30 min
        friend bool operator==(const CandleClosed&, const CandleClosed&) = default;
    };
    struct Tick {
        std::uint64_t ts_us = 0;
        friend bool operator==(const Tick&, const Tick&) = default;
    };
    struct Order {
        OrderEvent event;
        std::optional<double> fee;  // a fill's fee as the exchange charged it, when it said

        Order(OrderEvent order_event, std::optional<double> fill_fee = std::nullopt)
            : event(std::move(order_event)), fee(fill_fee) {}
        friend bool operator==(const Order&, const Order&) = default;
    };
    struct Equity {
        double equity = 0.0;
        std::uint64_t ts_us = 0;
        double position_size = 0.0;  // signed; 0 when none
        double entry_price = 0.0;    // 0 when none
        friend bool operator==(const Equity&, const Equity&) = default;
    };
    using Variant = std::variant<Trade, Book, Bbo, AssetCtx, CandleClosed, Tick, Order, Equity>;

    Variant value;

    template <typename Kind>
        requires std::is_constructible_v<Variant, Kind>
    EngineEvent(Kind kind) : value(std::move(kind)) {}

    friend bool operator==(const EngineEvent&, const EngineEvent&) = default;
};

// The variant name of an event ("Trade", "Book", ...), for log fields.
std::string_view kind_name(const EngineEvent& event);

}  // namespace brackwater
