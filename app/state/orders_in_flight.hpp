#pragma once
// The orders a running engine has sent whose outcome it does not know yet: the reply still
// awaited, or the fill. The engine task keeps it up to date; the end of the process reads it
// when it cannot wait any longer, so that no order is left to the exchange unnamed.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {

struct OrderInFlight {
    std::string cloid;
    std::string_view kind;      // "entry" or "exit"
    std::string_view awaiting;  // "reply" or "fill"

    bool operator==(const OrderInFlight&) const = default;
};

class OrdersInFlight {
public:
    // An order just sent: its reply is awaited.
    void add(OrderInFlight order);
    // What the engine holds between two events (no reply is awaited then).
    void replace(std::vector<OrderInFlight> orders);
    std::vector<OrderInFlight> list() const;

private:
    mutable std::mutex mutex_;
    std::vector<OrderInFlight> orders_;
};

// One ERROR per order, naming it, under `target`: `what` says why it is left unsettled.
void name_unsettled(const std::vector<OrderInFlight>& orders, std::string_view target, std::string_view what);

}  // namespace tarnwell
