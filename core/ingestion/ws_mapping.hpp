#pragma once
// Turns one message of the exchange's market and account WebSocket stream into the engine
// events it stands for, in sending order. Pure apart from the mapping state the WebSocket task
// owns (fills already seen, where history ends, candle slots) and the wall clock read for asset
// contexts.
// Parses with simdjson on demand; mapping a trades frame allocates nothing once warm.

#include "core/ingestion/events.hpp"

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace brackwater::ingestion {

// The candle still open for one of the four subscribed intervals.
struct CandleSlot {
    std::uint64_t open_time_ms = 0;  // 0: no candle seen yet
    double close = 0.0;
    std::uint64_t close_time_ms = 0;
};

// Candle lengths of "1m", "5m", "15m", "30m", indexed by timeframe.
inline constexpr std::array<std::uint64_t, 4> kCandleLengthsMs{60'000, 300'000, 900'000, 1'800'000};

// Slots of "1m", "5m", "15m", "30m", indexed by timeframe. A candle is taken as closed only when
// a later candle of its interval comes; a candle that opens off its interval's grid, before the
// one held, or after `latest_open_ms` (what the exchange can have shown yet) moves nothing, and
// the last of those refused for opening too late is kept for the reader's log.
struct CandleSlots {
    struct Refused {
        std::uint8_t timeframe = 0;
        std::uint64_t open_time_ms = 0;
    };
    std::array<CandleSlot, 4> slots{};
    std::uint64_t latest_open_ms = UINT64_MAX;
    std::optional<Refused> refused;
    void clear() { slots = {}; }
};

// The account fills accepted so far, by exchange trade id. Ids are hashes, not a sequence, so a
// replayed fill is recognised by membership among the most recent `kCapacity` accepted ids.
// Looked up in constant time, so a frame of many fills costs in proportion to its size; the
// hash is keyed with a random key of the process, so ids a peer picks cannot crowd into one bucket.
class SeenFills {
public:
    static constexpr std::size_t kCapacity = 10'000;

    SeenFills();

    bool contains(std::uint64_t tid) const { return ids_.contains(tid); }
    void insert(std::uint64_t tid);
    std::uint64_t highest() const { return highest_; }  // for the log only

private:
    struct KeyedHash {
        std::uint64_t key;
        std::size_t operator()(std::uint64_t tid) const noexcept;
    };

    std::uint64_t highest_ = 0;
    std::unordered_set<std::uint64_t, KeyedHash> ids_;
    std::vector<std::uint64_t> oldest_first_;  // a ring: grows to kCapacity, then overwrites its oldest
    std::size_t next_ = 0;
};

// An item skipped for an unusable value; logged only once its frame has read whole.
struct SkippedItem {
    std::string_view channel;  // static texts
    std::string_view field;
};

using WallClockUs = std::uint64_t (*)();
std::uint64_t system_clock_us();

// Which fills are history is told by the exchange alone, never by the local clock: the first
// snapshot of the fills subscription (`isSnapshot`) is the account's history, sent before the
// engine, still warming up on the same stream, can have traded. Its newest exchange time bounds
// history in the snapshots that follow reconnects; fills reported live are never history.
struct WsMappingState {
    std::string coin;  // compared byte for byte with fills and order updates
    std::optional<std::uint64_t> history_until_ms;  // set by the first fills snapshot
    SeenFills seen_fills;
    CandleSlots candles;
    WallClockUs wall_clock_us = system_clock_us;
    simdjson::ondemand::parser parser;
    std::vector<SkippedItem> skipped;  // of the frame being read; kept for its capacity
};

// Appends the events of `message` to `out`. `message` gains simdjson's read padding in its
// spare capacity (its text is unchanged). Never fails: an unusable message yields nothing, and
// a message that is not one well-formed JSON value with only white space after it is refused
// whole, whatever of it could be read.
void map_ws_message(std::string& message, WsMappingState& state, std::vector<EngineEvent>& out);

// Parses the 40 hexadecimal digits after "0x" of an address text.
std::optional<Address> parse_address(std::string_view text);

}  // namespace brackwater::ingestion
