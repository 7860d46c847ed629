#pragma once
// What the ingestion tests share: taking events off the engine channel from the test thread,
// the exchange frames the readers are fed, and the market stream's subscription texts.

#include "core/ingestion/events.hpp"
#include "platform/runtime/channel.hpp"
#include "tests/support/fake_server.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace brackwater {

// Enough of an event for a failed comparison to be read.
inline void PrintTo(const EngineEvent& event, std::ostream* os) {
    *os << kind_name(event);
    if (const auto* e = std::get_if<EngineEvent::Equity>(&event.value)) {
        *os << " { equity: " << e->equity << ", ts_us: " << e->ts_us << ", position_size: " << e->position_size
            << ", entry_price: " << e->entry_price << " }";
    } else if (const auto* c = std::get_if<EngineEvent::CandleClosed>(&event.value)) {
        *os << " { ts_us: " << c->ts_us << ", close: " << c->close << ", timeframe: " << int(c->timeframe) << " }";
    } else if (const auto* t = std::get_if<EngineEvent::Tick>(&event.value)) {
        *os << " { ts_us: " << t->ts_us << " }";
    } else if (const auto* o = std::get_if<EngineEvent::Order>(&event.value)) {
        *os << " " << to_text(o->event);
    }
}

inline void PrintTo(const EngineEvent::CandleClosed& c, std::ostream* os) {
    *os << "CandleClosed { ts_us: " << c.ts_us << ", close: " << c.close << ", timeframe: " << int(c.timeframe) << " }";
}

}  // namespace brackwater

namespace ingestion_test {

using EventReceiver = platform::runtime::Receiver<brackwater::EngineEvent>;

// The next event, or none when nothing arrives within `timeout`.
inline std::optional<brackwater::EngineEvent> receive(EventReceiver& rx,
                                                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::optional<brackwater::EngineEvent> got;
    test_support::eventually(
        [&] {
            auto attempt = rx.try_recv();
            if (attempt.status != platform::runtime::TryRecvStatus::received) return false;
            got = std::move(attempt.value);
            return true;
        },
        timeout);
    return got;
}

// The next event that is not a Tick.
inline std::optional<brackwater::EngineEvent> receive_skipping_ticks(EventReceiver& rx) {
    for (;;) {
        auto event = receive(rx);
        if (!event || !std::holds_alternative<brackwater::EngineEvent::Tick>(event->value)) return event;
    }
}

inline std::string frame(const std::string& channel, const nlohmann::json& data) {
    return nlohmann::json{{"channel", channel}, {"data", data}}.dump();
}

inline constexpr const char* kUser = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";

// The ten subscribe frames for coin "BTC" and kUser, in the order they must go out.
inline std::vector<std::string> expected_market_subscriptions() {
    const std::string user = kUser;
    return {
        R"({"type":"trades","coin":"BTC"})",
        R"({"type":"l2Book","coin":"BTC"})",
        R"({"type":"bbo","coin":"BTC"})",
        R"({"type":"activeAssetCtx","coin":"BTC"})",
        R"({"type":"candle","coin":"BTC","interval":"1m"})",
        R"({"type":"candle","coin":"BTC","interval":"5m"})",
        R"({"type":"candle","coin":"BTC","interval":"15m"})",
        R"({"type":"candle","coin":"BTC","interval":"30m"})",
        R"({"type":"userFills","user":")" + user + R"("})",
        R"({"type":"orderUpdates","user":")" + user + R"("})",
    };
}

}  // namespace ingestion_test
