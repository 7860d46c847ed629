#pragma once
// What the engine sends to the telemetry writer, on one channel so that order events and
// closed trades are stored in the order they happened.

#include "core/records/closed_trade.hpp"
#include "core/records/order_telemetry.hpp"

#include <variant>

namespace brackwater {

using TelemetryRecord = std::variant<OrderTelemetry, ClosedTrade>;

}  // namespace brackwater
