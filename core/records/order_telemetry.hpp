#pragma once
// One order event on its way to the orders table; the fields are that table's columns, in
// order. Absent texts are empty, never missing.

#include <cstdint>
#include <string>

namespace brackwater {

struct OrderTelemetry {
    std::int64_t timestamp = 0;  // µs
    std::string coin;
    std::string event;  // "placed", "rejected", "exit_placed", "entry_filled", "exit_filled", "cancelled"
    std::uint64_t order_id = 0;  // 0 when none
    std::string side;  // "long", "short", "unknown" or empty
    double price = 0.0;
    double size = 0.0;
    std::string order_type;  // "ioc", "ioc_exit", "ioc_entry" or empty
    double fill_price = 0.0;
    double fill_size = 0.0;
    std::string reason;
    std::string pattern;
    std::string confidence;
};

}  // namespace brackwater
