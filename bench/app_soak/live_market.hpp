#pragma once
// A market fed live at the wall clock, for runs of the whole application that last as long as
// a user's: one step every 100 ms brings the exchange's messages of that moment (trades at a
// chosen rate with bursts, best bid and offer, the 20-level book, the asset context, candles
// of every interval the engine reads, and all-mids of a few hundred coins). Each trade's taker
// is a new address at a fixed share, else an earlier one, the first ones far more often: the
// set of addresses grows all run long, as on a real market.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace app_soak {

struct LiveMarketOptions {
    std::string coin = "BTC";
    double start_price = 97'000.5;
    double trades_per_second = 400.0;
    double new_taker_share = 0.2;
    std::size_t mids_coins = 300;
    std::uint64_t mids_every_ms = 500;
    std::uint64_t seed = 42;
};

struct LiveFrame {
    std::string channel;
    nlohmann::json data;
};

class LiveMarket {
public:
    static constexpr std::uint64_t kStepMs = 100;

    explicit LiveMarket(LiveMarketOptions options);

    // The messages of the step at this wall time; steps come kStepMs apart.
    std::vector<LiveFrame> step(std::uint64_t wall_ms);

    const std::string& coin() const { return options_.coin; }
    double mid() const { return mid_; }
    std::uint64_t trades() const { return trades_; }
    std::uint64_t takers() const { return takers_; }

private:
    struct OpenCandle {
        std::uint64_t open_ms = 0;
        double open = 0.0, high = 0.0, low = 0.0, close = 0.0, volume = 0.0;
        std::uint64_t trades = 0;
    };

    void move_price();
    std::string taker();
    void add_trades(std::uint64_t wall_ms, std::vector<LiveFrame>& frames);
    void add_candles(std::uint64_t wall_ms, bool every_interval, std::vector<LiveFrame>& frames);
    void add_mids(std::vector<LiveFrame>& frames);

    LiveMarketOptions options_;
    std::mt19937_64 rng_;
    std::normal_distribution<double> gauss_{0.0, 1.0};
    std::uniform_real_distribution<double> unit_{0.0, 1.0};
    double anchor_;
    double noise_bps_ = 0.0;
    double mid_;
    int burst_steps_left_ = 0;
    bool burst_buys_ = false;
    std::uint64_t steps_ = 0;
    std::uint64_t trades_ = 0;
    std::uint64_t takers_ = 0;
    std::uint64_t next_tid_ = 1;
    double open_interest_ = 25'000.0;
    std::vector<OpenCandle> candles_;  // one per interval, open_ms 0 before its first
    std::vector<double> other_mids_;
};

}  // namespace app_soak
