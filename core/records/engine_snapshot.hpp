#pragma once
// The engine's live state, published as a whole on a latest-value channel and stored once a
// second by the telemetry writer. A default-constructed snapshot is the one present before
// the first publish: time 0, no position, no setup, RSI values 50.

#include "core/engine/enums.hpp"
#include "core/records/indicator_outputs.hpp"
#include "core/records/setup_signal.hpp"
#include "core/records/spread_state.hpp"

#include <cstdint>
#include <string>

namespace brackwater {

struct EngineSnapshot {
    std::uint64_t timestamp = 0;  // µs, the time given to the publish; 0 = never published
    double price = 0.0;
    double equity = 0.0;
    std::string position_state = "no_position";  // "no_position", "entering", "open", "exiting"
    Direction direction = Direction::Flat;
    double entry_price = 0.0;  // the position's while Open, else 0
    double favorable_bps = 0.0;
    double current_stop = 0.0;
    std::uint32_t event_rate = 0;
    bool warmed_up = false;
    VolRegime vol_regime = VolRegime::Low;
    SetupSignal signal;
    double sig_strength = 0.0;
    double sig_velocity = 0.0;
    double rsi14_1m = 50.0;
    double rsi14_5m = 50.0;
    double rsi14_15m = 50.0;
    double rsi14_30m = 50.0;
    SpreadState spread;
    VolatilityOutput volatility;
    FlowImbalanceOutput flow;
    KyleOutput kyle;
    BipowerOutput bipower;
    HawkesOutput hawkes;
    EntropyOutput entropy;
    CdmOutput cdm;
    VpinOutput vpin;
    WfiOutput wfi;
    SweepOutput sweep;
    AmroOutput amro;
    FundingOutput funding;
    VwapOutput vwap;
    ObiOutput obi;
    ResilienceOutput resilience;
};

}  // namespace brackwater
