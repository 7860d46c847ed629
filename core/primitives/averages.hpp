#pragma once
// The two exponential averages every indicator smooths with. An N-sample average takes
// alpha = 2 / (N + 1). Defined here so that owners which ignore a result do not pay for it.

#include <cmath>

namespace brackwater {

struct Ema {
    double value = 0.0;
    double alpha = 0.0;
    bool initialised = false;

    explicit Ema(double alpha_) : alpha(alpha_) {}

    // The first sample is taken as it is; later ones blend in by alpha. Returns the new value.
    double update(double sample) {
        if (!initialised) {
            value = sample;
            initialised = true;
        } else {
            value = (1.0 - alpha) * value + alpha * sample;
        }
        return value;
    }
};

// Exponentially weighted mean and variance.
struct EwStats {
    double mean = 0.0;
    double variance = 0.0;
    double alpha = 0.0;
    bool initialised = false;

    explicit EwStats(double alpha_) : alpha(alpha_) {}

    // Returns the z-score of the sample against the updated mean and deviation: 0 for the
    // first sample and whenever the deviation is below 1e-10.
    double update(double sample) {
        if (!initialised) {
            mean = sample;
            variance = 0.0;
            initialised = true;
            return 0.0;
        }
        const double d = sample - mean;
        mean += alpha * d;
        variance = (1.0 - alpha) * (variance + alpha * d * d);
        const double deviation = std::sqrt(variance);
        if (deviation < 1e-10) {
            return 0.0;
        }
        return (sample - mean) / deviation;
    }

    double sd() const { return std::sqrt(variance); }
};

}  // namespace brackwater
