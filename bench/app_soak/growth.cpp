/*
 * Fits a line in two passes, first the means and then the sums around them; (0,1), (1,3), (2,5)
 * give 4 / 2 = 2.
 */
#include "bench/app_soak/growth.hpp"

namespace app_soak {

std::optional<double> least_squares_slope(const std::vector<Point>& points) {
    if (points.size() < 2) return std::nullopt;
    double mean_x = 0.0, mean_y = 0.0;
    for (const Point& p : points) {
        mean_x += p.x;
        mean_y += p.y;
    }
    mean_x /= static_cast<double>(points.size());
    mean_y /= static_cast<double>(points.size());
    double covariance = 0.0, variance = 0.0;
    for (const Point& p : points) {
        covariance += (p.x - mean_x) * (p.y - mean_y);
        variance += (p.x - mean_x) * (p.x - mean_x);
    }
    // No spread in x means a vertical line or a single place, which has no slope.
    if (variance == 0.0) return std::nullopt;
    return covariance / variance;
}

}  // namespace app_soak
