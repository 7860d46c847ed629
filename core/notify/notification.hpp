#pragma once
// Push messages announcing the engine's fills: a title, a two-line body and a priority.

#include <cstdint>
#include <string>
#include <string_view>

namespace brackwater::notify {

struct Notification {
    std::string title;
    std::string body;
    std::uint8_t priority = 3;

    friend bool operator==(const Notification&, const Notification&) = default;
};

// `direction` is "LONG", "SHORT" or "FLAT"; `setup` a pattern text or "unknown".
Notification entry_notification(std::string_view direction, double fill_price, double notional,
                                std::string_view setup, std::string_view coin);

// `result` is the trade's result with both fees; `equity` the equity after the exit.
Notification exit_notification(std::string_view direction, std::string_view setup, std::string_view coin,
                               double entry_price, double exit_price, double exit_notional, double result,
                               double equity);

}  // namespace brackwater::notify
