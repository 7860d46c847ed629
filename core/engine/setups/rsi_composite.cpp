/*
 * Scores how far the 1-minute RSI is stretched, from 1 to 3, and adds a point for each longer
 * timeframe beyond the same plain threshold.
 */
#include "core/engine/setups/rsi_composite.hpp"

namespace brackwater {

RsiComposite rsi_composite(double r1, double r5, double r15, double r30, const SetupConfig& config) {
    RsiComposite result;
    // Extremes come first, since an extreme value also passes the plain test.
    if (r1 < config.rsi_extreme_oversold) result.state = RsiState::ExtremeOversold;
    else if (r1 < config.rsi_oversold) result.state = RsiState::Oversold;
    else if (r1 > config.rsi_extreme_overbought) result.state = RsiState::ExtremeOverbought;
    else if (r1 > config.rsi_overbought) result.state = RsiState::Overbought;

    if (r1 < config.rsi_oversold) {
        // With the default thresholds, 1-minute 28 weighs 2; 5-minute 33 and 30-minute 34 agree
        // while 15-minute 40 does not, so the composite is 4 of at most 6.
        const int weight = r1 < config.rsi_extreme_oversold ? 3 : r1 < config.rsi_strong_oversold ? 2 : 1;
        const int agreeing = int{r5 < config.rsi_oversold} + int{r15 < config.rsi_oversold} +
                             int{r30 < config.rsi_oversold};
        result.long_composite = static_cast<std::uint8_t>(weight + agreeing);
    }
    if (r1 > config.rsi_overbought) {
        const int weight =
            r1 > config.rsi_extreme_overbought ? 3 : r1 > config.rsi_strong_overbought ? 2 : 1;
        const int agreeing = int{r5 > config.rsi_overbought} + int{r15 > config.rsi_overbought} +
                             int{r30 > config.rsi_overbought};
        result.short_composite = static_cast<std::uint8_t>(weight + agreeing);
    }
    // Between the two thresholds both composites are 0, and so is this.
    result.side = r1 < config.rsi_oversold ? result.long_composite : result.short_composite;
    return result;
}

}  // namespace brackwater
