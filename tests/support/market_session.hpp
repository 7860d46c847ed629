#pragma once
// A scripted market for the fake exchange: a seeded price path made of legs (a calm range, a
// sell-off, a rally, ...) over simulated time played faster than the wall clock, turned into
// the exchange's WebSocket messages (trades with bursts, 20-level books, best bid and offer,
// asset contexts, 1/5/15/30-minute candles) and the "/info" answers a start needs (meta,
// candle history, account state). Message times follow the wall clock of the play, so they
// agree with the engine's own 100 ms clock; candles carry simulated times.

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct SessionLeg {
    double sim_minutes = 1.0;  // simulated length
    double move_bps = 0.0;     // net move of the mid over the leg
    // Per-step noise around the leg's straight line; 0 makes the leg monotone, so that no
    // pull-back can touch a trailing stop.
    double noise_bps = 0.5;
    bool bursts = false;  // clusters of aggressive trades in the leg's direction
    double trade_scale = 1.0;  // multiplies every trade size of the leg (a quiet market below 1)
    double trade_rate = 1.0;   // multiplies the number of trades a step (2 on average)
    // One aggressive trade of this size at the leg's first step, printed `block_offset_bps` away
    // from the mid (a seller below, a buyer above), with the rest of that step's trades taking
    // the other side: a wick that sweeps the range and is bought (or sold) straight back.
    double block_size = 0.0;
    double block_offset_bps = 0.0;
    double open_interest_per_minute = 0.0;  // simulated drift of the open interest
};

struct MarketSessionOptions {
    std::uint64_t seed = 7;
    std::string coin = "BTC";
    double start_price = 97'000.0;
    // Simulated seconds per wall second.
    double compression = 60.0;
    // Wall milliseconds of the play's first step; message times are this plus the offset.
    std::uint64_t wall_start_ms = 0;
    std::vector<SessionLeg> legs;
};

struct SessionFrame {
    std::uint64_t offset_ms = 0;  // wall offset from the play's start
    std::string channel;
    nlohmann::json data;
};

class MarketSession {
public:
    static constexpr std::uint64_t kStepMs = 100;  // wall time between two steps
    static constexpr int kBookLevels = 20;

    explicit MarketSession(MarketSessionOptions options);

    const MarketSessionOptions& options() const { return options_; }
    const std::vector<SessionFrame>& frames() const { return frames_; }
    std::uint64_t length_ms() const { return length_ms_; }
    double end_price() const { return mids_.empty() ? options_.start_price : mids_.back(); }
    // The mid at a wall offset (the last step at or before it).
    double mid_at(std::uint64_t offset_ms) const;
    // Lowest and highest mid from the start to the offset.
    double low_until(std::uint64_t offset_ms) const;
    double high_until(std::uint64_t offset_ms) const;

    // "/info" answers.
    nlohmann::json meta() const;
    // `count` closed one-minute candles ending at the play's start, falling 2 % into it: a
    // market that arrives oversold.
    nlohmann::json candle_history(std::size_t count = 100) const;

    // The exchange's price text for a price (one decimal, as BTC trades) and for a size.
    static std::string price_text(double price);
    static std::string size_text(double size);
    // The candle intervals the engine follows, with their length in milliseconds.
    static constexpr std::array<std::pair<const char*, std::uint64_t>, 4> candle_intervals{{
        {"1m", 60'000},
        {"5m", 300'000},
        {"15m", 900'000},
        {"30m", 1'800'000},
    }};

private:
    void generate();
    void add_candles(std::uint64_t offset_ms, std::uint64_t sim_ms, double mid);

    struct OpenCandle {
        std::uint64_t open_ms = 0;
        double open = 0.0, high = 0.0, low = 0.0, close = 0.0, volume = 0.0;
        std::uint64_t trades = 0;
    };

    MarketSessionOptions options_;
    std::vector<SessionFrame> frames_;
    std::vector<double> mids_;  // one per step
    std::uint64_t length_ms_ = 0;
    std::uint64_t sim_start_ms_ = 0;
    std::uint64_t next_tid_ = 1;
    std::vector<std::optional<OpenCandle>> candles_;  // one per interval
};

// An open position as the account state reports it.
struct SessionPosition {
    double size = 0.0;  // signed: above 0 long
    double entry_price = 0.0;
};

// The account state ("/info" clearinghouseState) for an account of `equity` holding `position`.
nlohmann::json session_account_state(double equity, const std::optional<SessionPosition>& position,
                                     const std::string& coin, std::uint64_t time_ms);

}  // namespace test_support
