/*
 * Feeds each trade's log return to five moving deviations and ranks one of them to pick a regime.
 * The horizons differ in smoothing and scale factor, not in input, so their memory is counted in
 * trades rather than in time. Open-interest updates arrive separately and combine the latest
 * volatility and trade pressure into the deleveraging flag.
 */
#include "core/processors/volatility.hpp"

#include <cmath>

namespace brackwater {

namespace {

constexpr double alpha_for(double samples) { return 2.0 / (samples + 1.0); }

}  // namespace

VolatilityProcessor::VolatilityProcessor()
    : horizons{{
          {EwStats{alpha_for(30.0)}, 725.2309976828072},
          {EwStats{alpha_for(100.0)}, 324.3331620417499},
          {EwStats{alpha_for(200.0)}, 187.2538384119268},
          {EwStats{alpha_for(500.0)}, 93.6269192059634},
          {EwStats{alpha_for(1000.0)}, 46.8134596029817},
      }} {}

VolatilityChanges VolatilityProcessor::update(const EngineEvent::Trade& trade) {
    // Each side's pressure is a moving average of these weights, with 0 for trades on the other
    // side, so liquidations can lift it above 1.
    const double weight = trade.is_liquidation ? 2.0 : 1.0;
    if (trade.side == TradeSide::Sell) {
        sell_pressure.update(weight);
        buy_pressure.update(0.0);
    } else {
        buy_pressure.update(weight);
        sell_pressure.update(0.0);
    }
    ++trade_count;

    VolatilityChanges changes;
    if (!last_price) {
        last_price = trade.px;
        return changes;
    }

    // A move from 100 to 101 gives about 0.00995. The first trade has no earlier price and returns
    // above.
    const double r = std::log(trade.px / *last_price);
    std::array<double, 5> vols{};
    for (std::size_t i = 0; i < horizons.size(); ++i) {
        horizons[i].stats.update(r);
        vols[i] = horizons[i].factor * horizons[i].stats.sd();
    }
    output.vol_1m = vols[0];
    output.vol_5m = vols[1];
    output.vol_15m = vols[2];
    output.vol_1h = vols[3];
    output.vol_4h = vols[4];

    vol_percentile_window.insert(output.vol_1h);
    output.vol_percentile = vol_percentile_window.rank(output.vol_1h);

    VolRegime regime = VolRegime::Medium;
    if (output.vol_percentile < 0.25) {
        regime = VolRegime::Low;
    } else if (output.vol_percentile > 0.75) {
        regime = VolRegime::High;
    }
    if (regime != output.vol_regime) {
        changes.flags[0] = true;
        output.vol_regime = regime;
    }
    if (regime != reported_regime) {
        changes.flags[1] = true;
        reported_regime = regime;
    }

    last_price = trade.px;
    return changes;
}

void VolatilityProcessor::on_open_interest(double open_interest) {
    const double oi_change = open_interest - last_open_interest;
    // A stored 0 means no reading yet. A first reading of 50,000 fixes the threshold at 500, so a
    // later fall from 52,000 to 51,400 is large enough. Volatility must also have risen since the
    // previous open-interest update.
    if (last_open_interest == 0.0) {
        oi_drop_threshold = 0.01 * open_interest;
    }
    last_open_interest = open_interest;

    const double vol_change = output.vol_1h - prev_vol_1h;
    prev_vol_1h = output.vol_1h;

    output.deleveraging = oi_change < -oi_drop_threshold && vol_change > 0.0 &&
                          (sell_pressure.value > kPressureThreshold ||
                           buy_pressure.value > kPressureThreshold);
}

}  // namespace brackwater
