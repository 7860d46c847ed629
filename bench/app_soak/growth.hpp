#pragma once
// The growth rate of a measured series: the least-squares slope through its points.

#include <optional>
#include <vector>

namespace app_soak {

struct Point {
    double x = 0.0;
    double y = 0.0;
};

// Nothing with fewer than two distinct x.
std::optional<double> least_squares_slope(const std::vector<Point>& points);

}  // namespace app_soak
