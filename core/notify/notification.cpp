/*
 * Formats the figures of a fill into the title and body of a push message. Both builders depend on
 * their arguments alone, and the signs and the percentage are worked out here.
 */
#include "core/notify/notification.hpp"

#include <fmt/format.h>

#include <cmath>

namespace brackwater::notify {
namespace {

// A negative number brings its own minus when formatted, so only zero and above need a sign added.
std::string_view sign_of(double value) { return value >= 0.0 ? "+" : ""; }

}  // namespace

Notification entry_notification(std::string_view direction, double fill_price, double notional,
                                std::string_view setup, std::string_view coin) {
    return Notification{fmt::format("{} {} entry filled", coin, direction),
                        fmt::format("${:.0f} @ {:.2f}\nSetup: {}", notional, fill_price, setup), 3};
}

Notification exit_notification(std::string_view direction, std::string_view setup, std::string_view coin,
                               double entry_price, double exit_price, double exit_notional, double result,
                               double equity) {
    const double before = equity - result;
    // Percent of the equity held before the exit: a result of 50 leaving 1050 gives 50 / 1000,
    // shown as +5.0%. A base within a cent of zero gives 0.0 instead of a huge or undefined
    // quotient.
    const double percent = std::abs(before) > 0.01 ? result / before * 100.0 : 0.0;
    return Notification{
        fmt::format("{} {} exit | {}{:.2f} USDC ({}{:.1f}%)", coin, direction, sign_of(result), result,
                    sign_of(percent), percent),
        fmt::format("${:.0f} | {:.2f} -> {:.2f}\nSetup: {} | Equity: {:.2f}", exit_notional, entry_price,
                    exit_price, setup, equity),
        static_cast<std::uint8_t>(result < 0.0 ? 4 : 3)};
}

}  // namespace brackwater::notify
