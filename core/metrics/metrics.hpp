#pragma once
// Event-rate and feed-latency metrics. The engine start-up always builds them switched off,
// so in this system they count, measure and log nothing; the engine loop and task still call
// them at their points.

#include "core/ingestion/events.hpp"

namespace brackwater {

class Metrics {
public:
    explicit Metrics(bool enabled) : enabled_(enabled) {}

    bool enabled() const { return enabled_; }
    void on_event(const EngineEvent&) {}
    void flush() {}

private:
    bool enabled_;
};

}  // namespace brackwater
