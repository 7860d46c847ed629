/*
 * Feeds hand-written websocket JSON frames to map_ws_message and compares the engine events, the
 * mapping state and the captured log records with what each frame should give. The fixture owns
 * one WsMappingState, so several map calls inside a test act as consecutive messages of one
 * connection: candles held, fills seen and the history bound carry over, and the order of the
 * calls matters. Small builders produce well-formed frames in which a value, or a whole member, is
 * passed as raw JSON text, and with() edits one spot of a finished frame. Table tests run their
 * rows through the same map call, resetting the state between rows where a leftover would change
 * the result. The later tests cover refusal: unusable items are skipped one by one with a DEBUG
 * record, while a malformed frame is dropped whole and must leave the state alone.
 */
#include "core/ingestion/ws_mapping.hpp"
#include "platform/json_input/bounded_parse.hpp"
#include "platform/log/capture.hpp"

#include <gtest/gtest.h>

using namespace brackwater;
using namespace brackwater::ingestion;

namespace {

namespace log = platform::log;  // here, where it hides the C library's log()

// Exchange times in the frames are milliseconds, event times are microseconds, so the expectations
// below multiply this by 1000.
constexpr std::uint64_t kStartMs = 1'700'000'000'000;

// Microseconds, returned as a constant so that an event stamped from the local clock can be
// compared exactly.
std::uint64_t fixed_clock() { return 1'234'567; }

// googletest builds a new fixture for each TEST_F, so no test inherits candles, seen fills or
// history from another; inside one test the state persists until the test resets it.
class Mapping : public ::testing::Test {
protected:
    Mapping() {
        // Fills and order updates of another coin are expected to be dropped, which is why the
        // tests mix in ETH items.
        state.coin = "BTC";
        state.wall_clock_us = fixed_clock;
    }

    // Returns just the events of this message, because the output vector starts empty on each
    // call. Anything remembered between messages lives in state, so calling this twice with the
    // same fill or candle is not the same as calling it once.
    std::vector<EngineEvent> map(std::string message) {
        std::vector<EngineEvent> out;
        map_ws_message(message, state, out);
        return out;
    }

    // px is raw JSON text, quotes included, so a case can pass a quoted decimal, an escaped one or
    // something unreadable. The default oid of 77 is what the expected order events carry unless a
    // case overrides it.
    static std::string fill(std::string_view coin, std::string_view dir, std::uint64_t time, std::uint64_t tid,
                            std::string_view px = "\"100.5\"", std::uint64_t oid = 77) {
        return std::string(R"({"coin":")") + std::string(coin) + R"(","px":)" + std::string(px) +
               R"(,"sz":"0.25","side":"B","time":)" + std::to_string(time) + R"(,"startPosition":"0","dir":")" +
               std::string(dir) + R"(","closedPnl":"0","hash":"0xab","oid":)" + std::to_string(oid) +
               R"(,"crossed":true,"fee":"0.01","tid":)" + std::to_string(tid) + R"(,"feeToken":"USDC"})";
    }
    // Wraps finished fill objects in a userFills frame. snapshot sets isSnapshot, which decides
    // whether the fills count as history or as live; an empty list gives a valid frame with
    // "fills":[].
    static std::string fills(const std::vector<std::string>& items, bool snapshot = false) {
        std::string joined;
        // The comma goes in front of an item once something is already joined, so there is neither
        // a leading nor a trailing one to break the JSON.
        for (const auto& item : items) joined += (joined.empty() ? "" : ",") + item;
        return std::string(R"({"channel":"userFills","data":{"isSnapshot":)") + (snapshot ? "true" : "false") +
               R"(,"user":"0x0000000000000000000000000000000000000001","fills":[)" + joined + "]}}";
    }
    // Builds a candle whose close time fits its interval: T is t + length - 1, so "5m" opening at
    // 300000 closes at 599999. close is raw JSON text, like px in fill.
    static std::string candle(std::string_view interval, std::uint64_t t, std::string_view close) {
        // An interval not named here gets the length of a minute, so the "3m" and "1h" frames of
        // the close test carry a minute's close time.
        const std::uint64_t length = interval == "5m"    ? 300'000
                                     : interval == "15m" ? 900'000
                                     : interval == "30m" ? 1'800'000
                                                         : 60'000;
        return std::string(R"({"channel":"candle","data":{"t":)") + std::to_string(t) + R"(,"T":)" +
               std::to_string(t + length - 1) + R"(,"s":"BTC","i":")" + std::string(interval) +
               R"(","o":"1","c":)" + std::string(close) + R"(,"h":"2","l":"0.5","v":"10","n":3}})";
    }

    // Public to the tests through inheritance: they read slots and seen fills from it and set or
    // reset members directly to start from a known position.
    WsMappingState state;
};

// In a trade's "users" pair the buyer stands first and the seller second.
const char* kBuyer = "0x1111111111111111111111111111111111111111";
// Stands for an unknown party: a trade whose aggressor has this address is expected to report no
// taker.
const char* kZero = "0x0000000000000000000000000000000000000000";

// One frame carries a good buy, a trade with an unreadable price and a liquidation sell. Two
// events must come out, in order, so a bad item costs only itself and not its neighbours.
TEST_F(Mapping, Trades) {
    const std::string message =
        std::string(R"({"channel":"trades","data":[)") +
        R"({"coin":"BTC","side":"B","px":"97000.5","sz":"0.01","hash":"0x1","time":1700000000123,"tid":5,"users":[")" +
        kBuyer + R"(",")" + kZero + R"("]},)" +
        R"({"coin":"BTC","side":"A","px":"bad","sz":"0.01","time":1,"tid":6,"users":[")" + kBuyer + R"(",")" + kZero + R"("]},)" +
        R"({"coin":"BTC","side":"A","px":"96999","sz":"2","time":1700000000124,"tid":7,"users":[")" + kBuyer +
        R"(",")" + kZero + R"("],"liquidation":{"liquidatedUser":"0x2","markPx":"1","method":"market"}})" + "]}";
    const auto events = map(message);
    // ASSERT rather than EXPECT, because the lines below index into events and would read past its
    // end if an event were missing.
    ASSERT_EQ(events.size(), 2u);
    const auto& buy = std::get<EngineEvent::Trade>(events[0].value);
    // Milliseconds become microseconds: 1700000000123 in the frame gives 1700000000123000 here.
    EXPECT_EQ(buy.ts_us, 1'700'000'000'123'000u);
    EXPECT_EQ(buy.px, 97000.5);
    EXPECT_EQ(buy.sz, 0.01);
    EXPECT_EQ(buy.tid, 5u);
    EXPECT_EQ(buy.side, TradeSide::Buy);
    // Side "B" means the buyer was the aggressor, so the taker is the first of the two users.
    ASSERT_TRUE(buy.taker.has_value());
    EXPECT_EQ(address_text(*buy.taker), kBuyer);
    EXPECT_FALSE(buy.is_liquidation);
    const auto& sell = std::get<EngineEvent::Trade>(events[1].value);
    EXPECT_EQ(sell.side, TradeSide::Sell);
    EXPECT_FALSE(sell.taker.has_value()) << "the seller is the aggressor and its address is all zero";
    // The third trade has a "liquidation" object and the first has none; the flag follows its
    // presence.
    EXPECT_TRUE(sell.is_liquidation);
}

// A best bid and offer is mapped only when both sides can be read. A null bid, a null ask or an
// unreadable bid price each lose the whole event, since half a quote would leave the other price
// undefined.
TEST_F(Mapping, BestBidAndOffer) {
    // The optional holds bid and ask in that order; nullopt means that the frame must give no
    // event.
    const std::pair<const char*, std::optional<std::pair<double, double>>> cases[] = {
        {R"({"channel":"bbo","data":{"coin":"BTC","time":1000,"bbo":[{"px":"99.5","sz":"1","n":1},{"px":"100.5","sz":"2","n":1}]}})",
         std::pair{99.5, 100.5}},
        {R"({"channel":"bbo","data":{"coin":"BTC","time":1000,"bbo":[null,{"px":"100.5","sz":"2","n":1}]}})", std::nullopt},
        {R"({"channel":"bbo","data":{"coin":"BTC","time":1000,"bbo":[{"px":"99.5","sz":"1","n":1},null]}})", std::nullopt},
        {R"({"channel":"bbo","data":{"coin":"BTC","time":1000,"bbo":[{"px":"x","sz":"1","n":1},{"px":"100.5","sz":"2","n":1}]}})",
         std::nullopt},
    };
    for (const auto& [message, expected] : cases) {
        const auto events = map(message);
        if (!expected) {
            EXPECT_TRUE(events.empty()) << message;
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        // The time of 1000 ms in the frame becomes 1000000 us in the event.
        EXPECT_EQ(std::get<EngineEvent::Bbo>(events[0].value), (EngineEvent::Bbo{1'000'000, expected->first, expected->second}));
    }
}

// A level that cannot be converted is left out without disturbing the others: "nan" between 99 and
// 98 vanishes and the two keep their order. The single ask has an unreadable size, so that side is
// empty, yet the book event is still sent.
TEST_F(Mapping, BookKeepsConvertibleLevelsInOrder) {
    const auto events = map(
        R"({"channel":"l2Book","data":{"coin":"BTC","time":2000,"levels":[[{"px":"99","sz":"1.5","n":3},{"px":"nan","sz":"1","n":1},{"px":"98","sz":"2","n":4}],[{"px":"101","sz":"x","n":1}]]}})");
    ASSERT_EQ(events.size(), 1u);
    const auto& book = std::get<EngineEvent::Book>(events[0].value);
    EXPECT_EQ(book.ts_us, 2'000'000u);
    EXPECT_EQ(book.bids, (std::vector<BookLevel>{{99.0, 1.5, 3}, {98.0, 2.0, 4}}));
    EXPECT_TRUE(book.asks.empty());
}

// The frame has no time of its own, so the event takes its stamp from wall_clock_us. An open
// interest of "oops" becomes 0.0 while the readable funding is kept. The coin is ETH although the
// state trades BTC: asset contexts are not filtered the way fills are.
TEST_F(Mapping, AssetContextUsesTheLocalClockAndZeroForBadValues) {
    const auto events = map(
        R"({"channel":"activeAssetCtx","data":{"coin":"ETH","ctx":{"funding":"0.0000125","openInterest":"oops","oraclePx":"1","markPx":"1"}}})");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<EngineEvent::AssetCtx>(events[0].value), (EngineEvent::AssetCtx{1'234'567, 0.0, 0.0000125}));
}

// A candle is reported as closed when the next one of its interval arrives, not when its own time
// runs out. Each call depends on the slot contents left by the calls before it.
TEST_F(Mapping, CandleCloseDetection) {
    EXPECT_TRUE(map(candle("1m", 60'000, "\"10\"")).empty());
    // Same open time as the candle held, so this is an update: it replaces the close of 10 with 11
    // and closes nothing.
    EXPECT_TRUE(map(candle("1m", 60'000, "\"11\"")).empty());
    auto events = map(candle("1m", 120'000, "\"12\""));
    ASSERT_EQ(events.size(), 1u);
    // The event describes the candle held, not the one that just came: close 11.0 from the second
    // message, and 119999 ms, the end of the minute opened at 60000, as microseconds. The last
    // member is the timeframe, which is also the slot index: 0 for 1m.
    EXPECT_EQ(std::get<EngineEvent::CandleClosed>(events[0].value), (EngineEvent::CandleClosed{119'999'000, 11.0, 0}));

    EXPECT_TRUE(map(candle("3m", 60'000, "\"1\"")).empty());
    EXPECT_TRUE(map(candle("1h", 120'000, "\"1\"")).empty());
    EXPECT_TRUE(map(candle("5m", 0 + 300'000, "\"bad\"")).empty());
    // Slot 1 belongs to 5m. An open time of 0 marks a slot that holds no candle yet.
    EXPECT_EQ(state.candles.slots[1].open_time_ms, 0u) << "an unconvertible close leaves the slot alone";

    EXPECT_TRUE(map(candle("30m", 1'800'000, "\"7\"")).empty());
    events = map(candle("30m", 3'600'000, "\"8\""));
    ASSERT_EQ(events.size(), 1u);
    // 30m has index 3; its slot runs independently of the minute slot filled earlier.
    EXPECT_EQ(std::get<EngineEvent::CandleClosed>(events[0].value).timeframe, 3);

    // Without this, the candle at 5400000 would close the one held since 3600000. After clear()
    // there is nothing to close, so it becomes the new held candle.
    state.candles.clear();
    EXPECT_TRUE(map(candle("30m", 5'400'000, "\"9\"")).empty()) << "first candle after a backfill is only stored";
}

// Only a later candle on its interval's grid, no later than the exchange can have shown, closes
// the one held; anything else leaves the slot as it was.
TEST_F(Mapping, CandleTimesThatCannotBeTheExchangesCloseNothing) {
    constexpr std::uint64_t k2100Ms = 4'102'444'800'000;  // 2100-01-01, a multiple of 30 minutes
    constexpr std::uint64_t k2000Ms = 946'684'800'000;    // 2000-01-01
    constexpr std::uint64_t kOpen = 1'700'001'000'000;     // on the 30-minute grid
    // The bound is inclusive: a minute opening at kOpen + 60000 is still accepted at the end of
    // the test, and one opening at kOpen + 120000 is refused.
    state.candles.latest_open_ms = kOpen + 60'000;
    // These two calls fill slots 0 and 3 with candles that a wrongly accepted frame would close or
    // overwrite.
    EXPECT_TRUE(map(candle("1m", kOpen, "\"10\"")).empty());
    EXPECT_TRUE(map(candle("30m", kOpen, "\"30\"")).empty());
    // Candles later than the bound are recorded in refused with their timeframe and open time.
    // Older ones, those off the grid and the one with a wrong close time are ignored without such
    // a record. The last row turns the proper 5m close, kOpen + 299999, into kOpen + 300000 by
    // replacing its 13 digits.
    const struct {
        std::string message;
        std::optional<CandleSlots::Refused> refused;
    } cases[] = {
        {candle("1m", k2100Ms, "\"1\""), CandleSlots::Refused{0, k2100Ms}},
        {candle("30m", k2100Ms, "\"1\""), CandleSlots::Refused{3, k2100Ms}},
        {candle("1m", kOpen + 120'000, "\"1\""), CandleSlots::Refused{0, kOpen + 120'000}},
        {candle("1m", k2000Ms, "\"1\""), std::nullopt},
        {candle("30m", k2000Ms, "\"1\""), std::nullopt},
        {candle("1m", kOpen - 60'000, "\"1\""), std::nullopt},
        {candle("1m", kOpen + 30, "\"1\""), std::nullopt},      // off the minute grid
        {candle("5m", kOpen, "\"1\"").replace(candle("5m", kOpen, "\"1\"").find("1700001299999"), 13, "1700001300000"),
         std::nullopt},  // a close time that is not open + length - 1
    };
    for (const auto& c : cases) {
        // Cleared for each row, so that a refusal recorded for one is not credited to the next.
        state.candles.refused.reset();
        EXPECT_TRUE(map(c.message).empty()) << c.message;
        EXPECT_EQ(state.candles.refused.has_value(), c.refused.has_value()) << c.message;
        // EXPECT does not stop the test, so both optionals are checked before they are
        // dereferenced; a mismatch has already been reported above.
        if (c.refused && state.candles.refused) {
            EXPECT_EQ(state.candles.refused->timeframe, c.refused->timeframe);
            EXPECT_EQ(state.candles.refused->open_time_ms, c.refused->open_time_ms);
        }
        // The held candles must survive the rows unchanged. Slot 1 must stay empty, because the 5m
        // frame with the wrong close time may not even be stored as a first candle.
        EXPECT_EQ(state.candles.slots[0].open_time_ms, kOpen) << c.message;
        EXPECT_EQ(state.candles.slots[0].close, 10.0) << c.message;
        EXPECT_EQ(state.candles.slots[3].open_time_ms, kOpen) << c.message;
        EXPECT_EQ(state.candles.slots[1].open_time_ms, 0u) << c.message;
    }
    // The next minute, as the exchange sends it, closes the held one with its own close.
    const auto events = map(candle("1m", kOpen + 60'000, "\"11\""));
    ASSERT_EQ(events.size(), 1u);
    // The stamp is the close time of the held minute, kOpen + 59999 ms, converted to microseconds.
    EXPECT_EQ(std::get<EngineEvent::CandleClosed>(events[0].value), (EngineEvent::CandleClosed{(kOpen + 59'999) * 1'000, 10.0, 0}));
}

// The "dir" text alone decides what a fill becomes. Opening a side is an entry in that direction,
// a flip "A > B" is an entry in the direction after the arrow, and the remaining texts tried,
// including "Long" and "Liquidation", give an exit.
TEST_F(Mapping, FillFiltersAndClassification) {
    // Lives for the whole test, so the counts at the end are totals over the eight fills. It has
    // to exist before the first map call to catch its records.
    log::Capture capture;
    // direction is compared for entries; the rows for exits carry Flat as a filler, because an
    // ExitFilled event is checked by its type alone.
    struct Case {
        std::string dir;
        bool entry;
        Direction direction;
    };
    const Case cases[] = {
        {"Open Long", true, Direction::Long},  {"Open Short", true, Direction::Short},
        {"Long > Short", true, Direction::Short}, {"Short > Long", true, Direction::Long},
        {"Close Long", false, Direction::Flat}, {"Close Short", false, Direction::Flat},
        {"Long", false, Direction::Flat},      {"Liquidation", false, Direction::Flat},
    };
    // Each fill needs an id of its own, since a repeated one would be dropped as a replay and the
    // row would yield no event.
    std::uint64_t tid = 1000;
    for (const auto& c : cases) {
        const auto events = map(fills({fill("BTC", c.dir, kStartMs, ++tid)}));
        ASSERT_EQ(events.size(), 1u) << c.dir;
        const auto& order = std::get<EngineEvent::Order>(events[0].value).event;
        if (c.entry) {
            const auto& entry = std::get<OrderEvent::EntryFilled>(order.value);
            EXPECT_EQ(entry.direction, c.direction) << c.dir;
            EXPECT_EQ(entry.order_id, 77u);
            EXPECT_EQ(entry.fill_price, 100.5);
            EXPECT_EQ(entry.fill_size, 0.25);
            EXPECT_EQ(entry.timestamp, kStartMs * 1000);
        } else {
            EXPECT_TRUE(std::holds_alternative<OrderEvent::ExitFilled>(order.value)) << c.dir;
        }
    }
    // A flip has its own warning instead of the ordinary entry message. Eight fills therefore
    // split into two flips, two plain entries and four exits.
    const auto flips = capture.with_message("direction flip fill \u2014 treating as entry");
    ASSERT_EQ(flips.size(), 2u);
    EXPECT_EQ(flips[0].level, log::Level::Warn);
    // The raw text from the exchange is logged in quotes, whereas the direction derived from it is
    // logged bare.
    EXPECT_EQ(flips[0].field("dir"), "\"Long > Short\"");
    EXPECT_EQ(flips[0].field("direction"), "Short");
    EXPECT_EQ(capture.with_message("entry fill received from exchange").size(), 2u);
    const auto exits = capture.with_message("exit fill received from exchange");
    ASSERT_EQ(exits.size(), 4u);
    EXPECT_EQ(exits[0].field("price"), "100.5");
    EXPECT_EQ(exits[0].field("size"), "0.25");
}

TEST_F(Mapping, FillsOfOtherCoinsAndReplaysAreDropped) {
    log::Capture capture;
    // The id is new, so the coin is what gets this fill dropped.
    EXPECT_TRUE(map(fills({fill("ETH", "Open Long", kStartMs, 1)})).empty());

    // Trade ids are hashes: a smaller id than one seen before is still a new fill.
    auto events = map(fills({fill("BTC", "Open Long", kStartMs, 11), fill("BTC", "Close Long", kStartMs, 10)}));
    EXPECT_EQ(events.size(), 2u);

    // Replayed after a reconnect, both are dropped again.
    events = map(fills({fill("BTC", "Open Long", kStartMs, 11), fill("BTC", "Close Long", kStartMs, 10)}));
    EXPECT_TRUE(events.empty());
    const auto duplicates = capture.with_message("dropping duplicate fill replayed on reconnect");
    ASSERT_EQ(duplicates.size(), 2u);
    EXPECT_EQ(duplicates[0].field("tid"), "11");
    // max_tid is the highest id seen so far. It is logged for information and does not decide what
    // is a duplicate: id 10 was accepted above after 11.
    EXPECT_EQ(duplicates[0].field("max_tid"), "11");

    // A fill is remembered only once it is used: one whose price does not convert is not, so
    // the same id with a readable price still counts.
    EXPECT_TRUE(map(fills({fill("BTC", "Open Long", kStartMs, 12, "\"x\"")})).empty());
    EXPECT_FALSE(state.seen_fills.contains(12));
    EXPECT_EQ(map(fills({fill("BTC", "Open Long", kStartMs, 12)})).size(), 1u);
}

// History is what the exchange sent as the first snapshot of the subscription, whatever the
// local clock reads: its newest time bounds history in the snapshots after reconnects, and a
// fill reported live is the engine's at any exchange time.
TEST_F(Mapping, HistoryIsTheFirstSnapshotNeverALocalTime) {
    // One message and the fills it should let through. The steps of a case run in order on the
    // same state, so each sees the history bound and the ids left by those before it.
    struct Step {
        std::string message;
        std::vector<std::uint64_t> taken;  // order ids mapped to events
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Only differences from this value matter here; the frames never consult the machine's clock.
    const std::uint64_t t = kStartMs;
    // Order id = trade id, so the events name the fills they came from.
    const auto btc = [](std::string_view dir, std::uint64_t time, std::uint64_t tid) {
        return fill("BTC", dir, time, tid, "\"100.5\"", tid);
    };
    // In the reconnect case the first snapshot's newest time is t - 50000, set by an ETH fill, so
    // other coins count towards the bound. In the second snapshot, ids 1 and 5 lie at or before it
    // and are history, id 2 was already taken live, and id 3 at t - 49998 is the one missed fill.
    // An empty first snapshot still counts as the first, so the fill at time 1 in the next is
    // taken.
    const Case cases[] = {
        {"history, then live fills of any time",
         {{fills({btc("Open Long", t - 90'000, 1), fill("ETH", "Open Long", t - 10'000, 2)}, true), {}},
          {fills({btc("Close Long", t - 300'000, 3)}), {3}},
          {fills({btc("Open Long", t + 300'000, 4)}), {4}}}},
        {"a live fill before any snapshot",
         {{fills({btc("Open Long", t, 1)}), {1}},
          {fills({btc("Open Long", t, 1), btc("Close Long", t - 60'000, 2)}, true), {}}}},
        {"after a reconnect: history dropped, missed fills taken, seen ones not again",
         {{fills({btc("Open Long", t - 60'000, 1), fill("ETH", "Open Long", t - 50'000, 9)}, true), {}},
          {fills({btc("Open Long", t - 49'999, 2)}), {2}},
          {fills({btc("Open Long", t - 60'000, 1), btc("Close Long", t - 50'000, 5), btc("Open Long", t - 49'999, 2),
                  btc("Close Long", t - 49'998, 3)},
                 true),
           {3}}}},
        {"an empty history", {{fills({}, true), {}}, {fills({btc("Close Long", 1, 1)}, true), {1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An unset bound means that no snapshot has arrived yet. Both resets are needed to make
        // each case start like a new subscription, as the cases reuse the same trade ids.
        state.history_until_ms.reset();
        state.seen_fills = SeenFills{};
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            std::vector<std::uint64_t> taken;
            for (const EngineEvent& event : map(c.steps[i].message)) {
                // std::get throws if a fill were mapped to anything but an order event, which
                // fails the test.
                taken.push_back(std::get<EngineEvent::Order>(event.value).event.order_id());
            }
            EXPECT_EQ(taken, c.steps[i].taken) << "step " << i;
        }
    }
}

// Ids leave the set in the order they were inserted, one for each insertion beyond the capacity.
// Exactly kCapacity ids are therefore remembered, and a replay older than that would be taken as
// new.
TEST(SeenFills, ForgetsOnlyBeyondItsCapacity) {
    SeenFills seen;
    for (std::uint64_t tid = 1; tid <= SeenFills::kCapacity; ++tid) seen.insert(tid);
    EXPECT_TRUE(seen.contains(1));
    // The set is full at this point, so this insertion pushes out id 1 and nothing else.
    seen.insert(SeenFills::kCapacity + 1);
    EXPECT_FALSE(seen.contains(1));
    EXPECT_TRUE(seen.contains(2));
    EXPECT_TRUE(seen.contains(SeenFills::kCapacity + 1));
    // Round again: what is forgotten is still the oldest.
    for (std::uint64_t tid = SeenFills::kCapacity + 2; tid <= 2 * SeenFills::kCapacity + 1; ++tid) seen.insert(tid);
    // The loop inserted another kCapacity ids. With a capacity of 4, ids 6 to 9 would be held now
    // and 5 would be the latest one forgotten.
    EXPECT_FALSE(seen.contains(SeenFills::kCapacity + 1));
    EXPECT_TRUE(seen.contains(SeenFills::kCapacity + 2));
    EXPECT_TRUE(seen.contains(2 * SeenFills::kCapacity + 1));
}

// Cancel and reject statuses become OrderCancelled events, while statuses that do not end the
// order this way give no event. Six updates go in and two events come out, for orders 2 and 4.
TEST_F(Mapping, OrderUpdates) {
    log::Capture capture;
    // Builds one element of the data array; status is a sibling of the order object and not a
    // member of it.
    const auto update = [](std::string_view coin, std::string_view status, std::uint64_t oid) {
        return std::string(R"({"order":{"coin":")") + std::string(coin) +
               R"(","side":"B","limitPx":"100","sz":"0","oid":)" + std::to_string(oid) +
               R"(,"timestamp":1,"origSz":"1"},"status":")" + std::string(status) + R"(","statusTimestamp":2})";
    };
    const std::string message = std::string(R"({"channel":"orderUpdates","data":[)") + update("BTC", "triggered", 1) +
                                "," + update("BTC", "reduceOnlyCanceled", 2) + "," + update("ETH", "canceled", 3) +
                                "," + update("BTC", "iocCancelRejected", 4) + "," + update("BTC", "someNewStatus", 5) +
                                "," + update("BTC", "open", 6) + "]}";
    const auto events = map(message);
    ASSERT_EQ(events.size(), 2u);
    // The many exchange statuses of this kind collapse into the single reason ExchangeReject;
    // which one it was remains visible in the log record.
    EXPECT_EQ(std::get<EngineEvent::Order>(events[0].value).event,
              OrderEvent(OrderEvent::OrderCancelled{2, CancelReason::ExchangeReject}));
    EXPECT_EQ(std::get<EngineEvent::Order>(events[1].value).event.order_id(), 4u);
    const auto warns = capture.with_message("order rejected/cancelled by exchange");
    ASSERT_EQ(warns.size(), 2u);
    // The log shows the name of the parsed status with a capital R, not the text
    // "reduceOnlyCanceled" from the frame.
    EXPECT_EQ(warns[0].field("status"), "ReduceOnlyCanceled");
    // Three BTC updates give no event, "triggered", "someNewStatus" and "open"; two of them are
    // logged with this message.
    EXPECT_EQ(capture.with_message("order status update (informational)").size(), 2u);
}

// Channels without a mapping, data of the wrong shape, cut-off JSON, plain text and an empty
// message must all come back as no events, without an exception.
TEST_F(Mapping, OtherChannelsAndBrokenFramesYieldNothing) {
    const char* messages[] = {
        R"({"channel":"subscriptionResponse","data":{"method":"subscribe"}})",
        R"({"channel":"allMids","data":{"mids":{"BTC":"1"}}})",
        R"({"channel":"pong"})",
        R"({"channel":"trades","data":{"not":"an array"}})",
        R"({"channel":"trades","data":[{"coin":"BTC","side":"B","px":"1"])",
        "not json at all",
        "",
    };
    for (const char* message : messages) EXPECT_TRUE(map(message).empty()) << message;
}

// Frames with one value under test; the others are plain.
std::string trade_frame(std::string_view px, std::string_view sz = "\"1\"", std::string_view time = "1000") {
    // px, sz and time are inserted as raw JSON. Both users are the zero address, so the expected
    // trade has no taker, and trade_event can be compared with the result directly.
    return std::string(R"({"channel":"trades","data":[{"coin":"BTC","side":"B","px":)") + std::string(px) +
           R"(,"sz":)" + std::string(sz) + R"(,"time":)" + std::string(time) + R"(,"tid":9,"users":[")" + kZero +
           R"(",")" + kZero + R"("]}]})";
}
// `time` is the whole "time" member with its comma, so a case can leave it out.
std::string book_sides_frame(std::string_view levels, std::string_view time = R"("time":1000,)") {
    return std::string(R"({"channel":"l2Book","data":{"coin":"BTC",)") + std::string(time) + R"("levels":)" +
           std::string(levels) + "}}";
}
// One bid with the given price and no asks, so a refused level leaves an empty book.
std::string book_frame(std::string_view px, std::string_view time = "1000") {
    return book_sides_frame(R"([[{"px":)" + std::string(px) + R"(,"sz":"2","n":1}],[]])",
                            R"("time":)" + std::string(time) + ",");
}
// Varies the bid only; the ask stays at 101. time is a whole member with its comma, as in
// book_sides_frame.
std::string bbo_frame(std::string_view bid, std::string_view time = R"("time":1000,)") {
    return std::string(R"({"channel":"bbo","data":{"coin":"BTC",)") + std::string(time) + R"("bbo":[{"px":)" +
           std::string(bid) + R"(,"sz":"1","n":1},{"px":"101","sz":"1","n":1}]}})";
}
// oid is the whole member with its comma, so an empty string builds an update without an order id.
std::string order_update_frame(std::string_view oid) {
    return std::string(R"({"channel":"orderUpdates","data":[{"order":{"coin":"BTC","side":"B","limitPx":"100",)") +
           R"("sz":"0",)" + std::string(oid) + R"("timestamp":1,"origSz":"1"},"status":"canceled","statusTimestamp":2}]})";
}
// `text` with its one occurrence of `from` replaced.
std::string with(std::string text, std::string_view from, std::string_view to) {
    // A text that is not found would leave the frame unedited and the case would quietly test a
    // good frame, so this is reported as a failure. The check before replace is still needed, as
    // replacing at npos would throw.
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}
// The open interest is fixed at "5", which is the 5.0 in the expected asset contexts.
std::string funding_frame(std::string_view funding) {
    return std::string(R"({"channel":"activeAssetCtx","data":{"coin":"BTC","ctx":{"funding":)") +
           std::string(funding) + R"(,"openInterest":"5"}}})";
}

// The event that trade_frame should give: no taker, its default time of 1000 ms as 1000000 us, and
// trade id 9. Members not listed keep their defaults.
EngineEvent trade_event(double px, double sz = 1.0) { return EngineEvent::Trade{std::nullopt, 1'000'000, px, sz, 9}; }
// The asks are empty, matching book_frame; the stamp is again 1000 ms in microseconds.
EngineEvent book_event(std::vector<BookLevel> bids) { return EngineEvent::Book{std::move(bids), {}, 1'000'000}; }

// Turns the skip records into "channel.field" strings in the order they were logged, so that one
// vector comparison checks the count, the order and the names. A field absent from a record shows
// up as "?" and makes the comparison fail.
std::vector<std::string> skipped_items(const log::Capture& capture) {
    std::vector<std::string> items;
    for (const auto& record : capture.with_message("skipping an item with an unusable value"))
        items.push_back(record.field("channel").value_or("?") + "." + record.field("field").value_or("?"));
    return items;
}

// Inputs found by fuzzing: long decimals that simdjson's own reader got wrong, values beyond a
// double, prices and sizes that cannot be real, millisecond times whose microseconds overflow or
// that are no whole number, order ids that are no whole number, and book sides that are not two.
// An item refused is skipped with one DEBUG per item naming its channel and field, never stamped 0.
TEST_F(Mapping, HostileNumbersAreReadCorrectlyOrRefused) {
    const std::string overflowing_ms = "18446744073709551";
    // The state is shared by all rows of the table, so the fills use trade ids that do not repeat;
    // otherwise a fill accepted in one row would make a later one look like a replay.
    const std::string exit_fill = fill("BTC", "Close Long", kStartMs, 30);
    const std::string entry_fill = fill("BTC", "Open Long", kStartMs, 31);
    // The text of the time member exactly as fill() writes it, for with() to find and replace.
    const std::string time_ms = R"("time":)" + std::to_string(kStartMs);
    struct Case {
        const char* name;
        std::string message;
        // An item can be refused while the event around it survives: a bad book level leaves a
        // book with the remaining levels, so expected and skipped may both be non-empty.
        std::vector<EngineEvent> expected;
        std::vector<std::string> skipped = {};  // "channel.field" of each DEBUG, in order
    };
    const Case cases[] = {
        {"long decimal price", trade_frame(R"("0.100000000000000000000")"), {trade_event(0.1)}},
        {"long decimal price near one", trade_frame(R"("0.95000000000000000000")"), {trade_event(0.95)}},
        {"long bare JSON number", trade_frame("0.100000000000000000000"), {trade_event(0.1)}},
        {"white space around the values", trade_frame(" \"0.5\"\n", "\t2 "), {trade_event(0.5, 2.0)}},
        {"price beyond a double", trade_frame(R"("1e400")"), {}, {"trades.px"}},
        {"price written with an escape", trade_frame(R"("9\u0037")"), {trade_event(97.0)}},
        {"price whose escape spells no decimal", trade_frame(R"("9\u0041")"), {}, {"trades.px"}},
        {"book level written with an escape", book_frame(R"("0.0\u0031")"), {book_event({{0.01, 2.0, 1}})}},
        {"bbo written with an escape", bbo_frame(R"("1\u00300")"), {EngineEvent::Bbo{1'000'000, 100.0, 101.0}}},
        {"funding written with an escape", funding_frame(R"("0.0\u0031")"), {EngineEvent::AssetCtx{1'234'567, 5.0, 0.01}}},
        {"fill price written with an escape", fills({fill("BTC", "Close Long", kStartMs, 24, R"("0.0\u0031")")}),
         {EngineEvent::Order{OrderEvent::ExitFilled{77, 0.01, 0.25, kStartMs * 1000}, 0.01}}},
        {"price of zero", trade_frame(R"("0")"), {}, {"trades.px"}},
        {"negative price", trade_frame(R"("-5")"), {}, {"trades.px"}},
        {"size of zero", trade_frame(R"("100")", R"("0")"), {}, {"trades.sz"}},
        {"negative size", trade_frame(R"("100")", R"("-0.1")"), {}, {"trades.sz"}},
        {"trade time overflowing", trade_frame(R"("100")", R"("1")", overflowing_ms), {}, {"trades.time"}},
        {"trade time as text", trade_frame(R"("100")", R"("1")", R"("1700000000000")"), {}, {"trades.time"}},
        {"trade time as a float", trade_frame(R"("100")", R"("1")", "1.7e12"), {}, {"trades.time"}},
        {"trade time negative", trade_frame(R"("100")", R"("1")", "-1"), {}, {"trades.time"}},
        {"trade without time", with(trade_frame(R"("100")"), R"("time":1000,)", ""), {}, {"trades.time"}},
        {"book level long decimal", book_frame(R"("0.100000000000000000000")"), {book_event({{0.1, 2.0, 1}})}},
        {"book level price of zero", book_frame(R"("0")"), {book_event({})}, {"l2Book.px"}},
        {"book level beyond a double", book_frame(R"("1e400")"), {book_event({})}, {"l2Book.px"}},
        {"book level sizes of zero and below",
         book_sides_frame(R"([[{"px":"99","sz":"0","n":1},{"px":"98","sz":"-3","n":1},{"px":"97","sz":"1","n":2}],[]])"),
         {book_event({{97.0, 1.0, 2}})}, {"l2Book.sz", "l2Book.sz"}},
        {"book time overflowing", book_frame(R"("100")", overflowing_ms), {}, {"l2Book.time"}},
        {"book time as text", book_frame(R"("100")", R"("1000")"), {}, {"l2Book.time"}},
        {"book without time", book_sides_frame(R"([[],[]])", ""), {}, {"l2Book.time"}},
        {"book with a third side",
         book_sides_frame(R"([[{"px":"99","sz":"1","n":1}],[{"px":"101","sz":"1","n":1}],[{"px":"5","sz":"7","n":1}]])"),
         {}, {"l2Book.levels"}},
        {"book with one side", book_sides_frame(R"([[{"px":"99","sz":"1","n":1}]])"), {}, {"l2Book.levels"}},
        {"book of no sides", book_sides_frame("[]"), {}, {"l2Book.levels"}},
        {"book without levels", R"({"channel":"l2Book","data":{"coin":"BTC","time":1000}})", {}, {"l2Book.levels"}},
        {"book side not a list", book_sides_frame(R"([[],{}])"), {}, {"l2Book.levels"}},
        {"bbo long decimal", bbo_frame(R"("0.95000000000000000000")"), {EngineEvent::Bbo{1'000'000, 0.95, 101.0}}},
        {"bbo price of zero", bbo_frame(R"("0")"), {}, {"bbo.px"}},
        {"bbo time overflowing", bbo_frame(R"("100")", R"("time":)" + overflowing_ms + ","), {}, {"bbo.time"}},
        {"bbo time unreadable", bbo_frame(R"("100")", R"("time":"x",)"), {}, {"bbo.time"}},
        {"bbo without time", bbo_frame(R"("100")", ""), {}, {"bbo.time"}},
        {"funding long decimal", funding_frame(R"("0.100000000000000000000")"),
         {EngineEvent::AssetCtx{1'234'567, 5.0, 0.1}}},
        {"funding beyond a double", funding_frame(R"("1e400")"), {}, {"activeAssetCtx.funding"}},
        {"open interest below a double", with(funding_frame(R"("0.5")"), R"("openInterest":"5")", R"("openInterest":1e-400)"),
         {}, {"activeAssetCtx.openInterest"}},
        {"fill price beyond a double", fills({fill("BTC", "Open Long", kStartMs, 20, R"("1e400")")}), {},
         {"userFills.px"}},
        {"fill time overflowing", fills({fill("BTC", "Open Long", 18446744073709551ull, 21)}), {}, {"userFills.time"}},
        {"fill long decimal price", fills({fill("BTC", "Close Long", kStartMs, 22, R"("0.100000000000000000000")")}),
         {EngineEvent::Order{OrderEvent::ExitFilled{77, 0.1, 0.25, kStartMs * 1000}, 0.01}}},
        {"fill with a rebate", fills({with(fill("BTC", "Close Long", kStartMs, 25), R"("fee":"0.01")", R"("fee":"-0.002")")}),
         {EngineEvent::Order{OrderEvent::ExitFilled{77, 100.5, 0.25, kStartMs * 1000}, -0.002}}},
        {"fill whose fee is no number", fills({with(fill("BTC", "Close Long", kStartMs, 26), R"("fee":"0.01")", R"("fee":"abc")")}),
         {EngineEvent::Order{OrderEvent::ExitFilled{77, 100.5, 0.25, kStartMs * 1000}}}},
        {"exit fill of negative price and no size",
         fills({with(with(fill("BTC", "Close Long", kStartMs, 23), R"("px":"100.5")", R"("px":"-5")"),
                     R"("sz":"0.25")", R"("sz":"0")")}),
         {}, {"userFills.px"}},
        {"exit fill of no size", fills({with(exit_fill, R"("sz":"0.25")", R"("sz":"0")")}), {}, {"userFills.sz"}},
        {"entry fill of negative size", fills({with(entry_fill, R"("sz":"0.25")", R"("sz":"-1")")}), {},
         {"userFills.sz"}},
        {"entry fill of price zero", fills({fill("BTC", "Open Long", kStartMs, 32, R"("0")")}), {}, {"userFills.px"}},
        {"fill order id as text", fills({with(fill("BTC", "Open Long", kStartMs, 33), R"("oid":77)", R"("oid":"17")")}),
         {}, {"userFills.oid"}},
        {"fill order id fractional", fills({with(fill("BTC", "Close Long", kStartMs, 34), R"("oid":77)", R"("oid":1.5)")}),
         {}, {"userFills.oid"}},
        {"fill time as text", fills({with(fill("BTC", "Open Long", kStartMs, 35), time_ms, R"("time":"1700000000000")")}),
         {}, {"userFills.time"}},
        {"fill time as a float", fills({with(fill("BTC", "Open Long", kStartMs, 36), time_ms, R"("time":1.7e12)")}), {},
         {"userFills.time"}},
        {"fill without time", fills({with(fill("BTC", "Open Long", kStartMs, 37), time_ms + ",", "")}), {},
         {"userFills.time"}},
        {"fill id fractional", fills({with(fill("BTC", "Open Long", kStartMs, 40), R"("tid":40)", R"("tid":1.5)")}), {},
         {"userFills.tid"}},
        {"fill id as text", fills({with(fill("BTC", "Open Long", kStartMs, 41), R"("tid":41)", R"("tid":"41")")}), {},
         {"userFills.tid"}},
        {"fill without id", fills({with(fill("BTC", "Open Long", kStartMs, 42), R"(,"tid":42)", "")}), {},
         {"userFills.tid"}},
        // Read as 0, the first one would be taken and the second dropped as its replay.
        {"fill ids beyond 64 bits",
         fills({with(fill("BTC", "Open Long", kStartMs, 43), R"("tid":43)", R"("tid":18446744073709551616)"),
                with(fill("BTC", "Open Long", kStartMs, 44), R"("tid":44)", R"("tid":18446744073709551617)")}),
         {}, {"userFills.tid", "userFills.tid"}},
        // Read as "", a fill of no direction would pass for an exit.
        {"fill without direction", fills({with(fill("BTC", "Open Long", kStartMs, 45), R"("dir":"Open Long",)", "")}),
         {}, {"userFills.dir"}},
        {"fill direction not text", fills({with(fill("BTC", "Open Long", kStartMs, 46), R"("dir":"Open Long")", R"("dir":7)")}),
         {}, {"userFills.dir"}},
        {"trade id fractional", with(trade_frame(R"("100")"), R"("tid":9)", R"("tid":9.5)"), {}, {"trades.tid"}},
        {"trade id negative", with(trade_frame(R"("100")"), R"("tid":9)", R"("tid":-9)"), {}, {"trades.tid"}},
        {"book level count beyond 32 bits",
         book_sides_frame(R"([[{"px":"99","sz":"1","n":4294967297},{"px":"98","sz":"1","n":2}],[]])"),
         {book_event({{98.0, 1.0, 2}})}, {"l2Book.n"}},
        {"book level count as text", book_sides_frame(R"([[{"px":"99","sz":"1","n":"1"}],[]])"), {book_event({})},
         {"l2Book.n"}},
        {"order update id fractional", order_update_frame(R"("oid":1.5,)"), {}, {"orderUpdates.oid"}},
        {"order update id as text", order_update_frame(R"("oid":"17",)"), {}, {"orderUpdates.oid"}},
        {"order update id negative", order_update_frame(R"("oid":-1,)"), {}, {"orderUpdates.oid"}},
        {"order update without id", order_update_frame(""), {}, {"orderUpdates.oid"}},
        {"order update id whole", order_update_frame(R"("oid":17,)"),
         {EngineEvent::Order{OrderEvent::OrderCancelled{17, CancelReason::ExchangeReject}}}},
    };
    for (const auto& c : cases) {
        // Created anew for each row, so the skip records compared below belong to this message
        // alone.
        log::Capture capture;
        EXPECT_EQ(map(c.message), c.expected) << c.name;
        EXPECT_EQ(skipped_items(capture), c.skipped) << c.name;
    }

    // A refused candle leaves its slot untouched.
    const std::string candle_1m = candle("1m", 60'000, R"("5")");
    // For the open time 18446744073709000, the close time is 18446744073768999 ms, which times
    // 1000 exceeds 64 bits, so T is the field named. 6e4 equals 60000 but is written as a float
    // and is refused as an open time.
    const std::pair<std::string, std::string> refused_candles[] = {
        {candle("1m", 60'000, R"("0")"), "candle.c"},
        {candle("1m", 60'000, R"("-1")"), "candle.c"},
        {candle("1m", 60'000, R"("1e400")"), "candle.c"},
        {candle("1m", 18446744073709000ull, R"("5")"), "candle.T"},
        {with(candle_1m, R"("T":119999)", R"("T":"119999")"), "candle.T"},
        {with(candle_1m, R"("T":119999,)", ""), "candle.T"},
        {with(candle_1m, R"("t":60000)", R"("t":6e4)"), "candle.t"},
        {with(candle_1m, R"("t":60000,)", ""), "candle.t"},
    };
    for (const auto& [message, skipped] : refused_candles) {
        log::Capture capture;
        EXPECT_TRUE(map(message).empty()) << message;
        const CandleSlot& slot = state.candles.slots[0];
        // No candle has been accepted in this test so far, so untouched means that all three
        // members are still zero.
        EXPECT_TRUE(slot.open_time_ms == 0 && slot.close == 0.0 && slot.close_time_ms == 0)
            << message << " must leave the slot alone";
        EXPECT_EQ(skipped_items(capture), std::vector<std::string>{skipped}) << message;
    }
    // The same slot takes a good candle right after the refusals, and the full-length decimal must
    // convert to exactly 0.1.
    EXPECT_TRUE(map(candle("1m", 60'000, R"("0.100000000000000000000")")).empty());
    EXPECT_EQ(state.candles.slots[0].close, 0.1);
    // This has the same open time, so it updates the held close and yields no event.
    EXPECT_TRUE(map(candle("1m", 60'000, R"("0.0\u0031")")).empty());
    EXPECT_EQ(state.candles.slots[0].close, 0.01) << "a close written with an escape";
}

// A frame is read whole before anything of it is used: one that is not a single well-formed JSON
// value with only white space after it gives no event, only the skip DEBUG naming the frame.
TEST_F(Mapping, MalformedFramesAreRefusedWhole) {
    // These two good frames are the base for most rows; each row breaks one spot, often in a part
    // the mapping has no use for.
    const std::string bbo = bbo_frame(R"("100.5")");
    const std::string trade = trade_frame(R"("97")");
    // A hundred arrays inside one another: valid JSON, refused for its depth alone.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    // Takes the place of the coin member. The stray :0} ends the object early, so the members that
    // follow stand where the list expects its next item, though the brackets still seem to pair
    // up.
    const std::string colon_after_text = R"("x":"y":0},"coin":"BTC")";
    struct Case {
        const char* name;
        std::string message;
        // The channel the skip record should name. It is empty for the order update with text
        // after it, where the record is expected to carry no channel name.
        std::string channel;
    };
    const Case refused[] = {
        {"fill price of two strings",
         fills({with(fill("BTC", "Open Long", kStartMs, 50), R"("px":"100.5")", R"("px":"97" "000.5")")}), "userFills"},
        {"bbo ask of two strings", with(bbo, R"({"px":"101","sz":"1","n":1})", R"({"px":"1" "01.5"})"), "bbo"},
        {"book level broken amid good ones",
         book_sides_frame(R"([[{"px":"99","sz":"1","n":1},{"px":"98" "x","sz":"1","n":1},{"px":"97","sz":"1","n":1}],)"
                          R"([{"px":"101","sz":"1","n":1}]])"),
         "l2Book"},
        {"trades frame cut off", trade.substr(0, trade.size() - 2), "trades"},
        {"a second value after the frame", bbo + R"({"x":1})", "bbo"},
        {"a closing brace too many", bbo + "}", "bbo"},
        {"unread literal misspelt", with(trade, R"("coin":"BTC")", R"("coin":tru)"), "trades"},
        {"unread number with a leading zero", with(trade, R"("coin":"BTC")", R"("coin":01)"), "trades"},
        {"unread text with a bad escape", with(trade, R"("coin":"BTC")", R"("coin":"B\qC")"), "trades"},
        {"price with a bad escape", trade_frame(R"("9\q")"), "trades"},
        {"unread member of the envelope broken", with(bbo, R"({"channel":"bbo",)", R"({"channel":"bbo","x":[1 2],)"), "bbo"},
        {"price a bare number with a leading zero", trade_frame("097"), "trades"},
        {"liquidation details broken", with(trade, R"("tid":9)", R"("tid":9,"liquidation":{"markPx" "1"})"), "trades"},
        {"candle broken after its close", with(candle("1m", 60'000, R"("5")"), R"("n":3)", R"("n":3,)"), "candle"},
        {"order update broken after its status",
         with(order_update_frame(R"("oid":17,)"), R"("statusTimestamp":2})", R"("statusTimestamp":2,})"), "orderUpdates"},
        {"text after the frame", order_update_frame(R"("oid":17,)") + " x", ""},
        {"nested past the peer limit", with(bbo, R"({"channel":"bbo",)", R"({"channel":"bbo","x":)" + deep + ","), "bbo"},
        // A text followed by a colon where a comma or a bracket belongs, one closing bracket too
        // many making up for it: read past unchecked, the frame was taken as the keys it seems.
        {"unread text in a list followed by a colon", R"({"channel":"userFills","data":{"x":["a":1}]}})", "userFills"},
        {"unread text in a trade followed by a colon", with(trade, R"("coin":"BTC")", colon_after_text), "trades"},
        {"trade price followed by a colon", with(trade, R"("px":"97")", R"("px":"97":0})"), "trades"},
        {"unread text in a fill followed by a colon",
         fills({with(fill("BTC", "Open Long", kStartMs, 51), R"("coin":"BTC")", colon_after_text)}), "userFills"},
        {"unread text in the first fills snapshot followed by a colon",
         fills({with(fill("BTC", "Open Long", kStartMs, 52), R"("coin":"BTC")", colon_after_text)}, true), "userFills"},
        {"unread text in an order update followed by a colon",
         with(order_update_frame(R"("oid":17,)"), R"("side":"B")", R"("x":"y":0},"side":"B")"), "orderUpdates"},
        {"unread text in a candle followed by a colon", with(candle("1m", 60'000, R"("5")"), R"("s":"BTC")", R"("x":"y":0},"s":"BTC")"),
         "candle"},
        {"book level size followed by a colon", book_sides_frame(R"([[{"px":"99","sz":"1":0},"n":1}],[]])"), "l2Book"},
    };
    // The state is deliberately not reset between the rows: the checks after the loop then show
    // that none of the refused frames left anything behind.
    for (const auto& c : refused) {
        log::Capture capture;
        EXPECT_TRUE(map(c.message).empty()) << c.name;
        // Exactly one record for the frame, and none for an item in it, however many items could
        // have been read before the broken spot.
        EXPECT_EQ(skipped_items(capture), std::vector<std::string>{c.channel + ".frame"}) << c.name;
        // Such a record would mean that a fill was already being processed before the frame had
        // been checked to its end.
        EXPECT_TRUE(capture.with_message("entry fill received from exchange").empty()) << c.name;
    }
    // highest() is 0 for a set that has taken no fill.
    EXPECT_EQ(state.seen_fills.highest(), 0u) << "a refused fill is not remembered";
    EXPECT_EQ(state.candles.slots[0].open_time_ms, 0u) << "a refused candle is not stored";
    EXPECT_FALSE(state.history_until_ms.has_value()) << "a refused first snapshot bounds no history";

    // Well-formed frames read as before, whatever the order of their members.
    const std::string trades_head = R"({"channel":"trades","data":)";
    // Cuts off the head and the final brace, which leaves the bare data array to be put in front
    // of the channel member.
    const std::string trade_data = trade.substr(trades_head.size(), trade.size() - trades_head.size() - 1);
    // Counterparts of the refused rows: trailing white space, a late channel and unknown nested
    // members are all legal and must not cost the trade.
    const std::pair<const char*, std::string> accepted[] = {
        {"white space after the frame", trade + " \r\n\t"},
        {"data before channel", R"({"data":)" + trade_data + R"(,"channel":"trades"})"},
        {"other members read past", with(trade, R"("coin":"BTC")", R"("coin":"BTC","x":[{"y":null,"z":[true,false,-0.5e-3]}])")},
    };
    for (const auto& [name, message] : accepted) {
        log::Capture capture;
        EXPECT_EQ(map(message), std::vector<EngineEvent>{trade_event(97.0)}) << name;
        EXPECT_TRUE(skipped_items(capture).empty()) << name;
    }
}

// Frames one edit away from well-formed ones of every channel the engine maps, each checked
// against a strict JSON reader: one that reader refuses gives no event and leaves the mapping
// state as it was, whatever of it simdjson could read, in every build.
TEST_F(Mapping, FramesOneEditFromWellFormedAreUsedOnlyWhenWellFormed) {
    // Includes a taker address, a liquidation object and an escaped hash, so that the edits also
    // fall into parts that are read differently or passed over.
    const std::string trades = std::string(R"({"channel":"trades","data":[)") +
                               R"({"coin":"BTC","side":"B","px":"97","sz":"1","time":1000,"tid":9,"users":[")" + kBuyer +
                               R"(",")" + kZero + R"("],"liquidation":{"markPx":"1","method":"market"}},)" +
                               R"({"coin":"BTC","side":"A","px":"98","sz":"2","time":1001,"tid":10,"users":[")" + kBuyer +
                               R"(",")" + kZero + R"("],"hash":"0x\u0031"}]})";
    // Fills appear both live and as a first snapshot, because the two change different state: the
    // ids seen and the history bound.
    const std::string frames[] = {
        trades,
        book_sides_frame(R"([[{"px":"99","sz":"1","n":1},{"px":"98","sz":"2","n":2}],[{"px":"101","sz":"1","n":1}]])"),
        bbo_frame(R"("100")"),
        funding_frame(R"("0.0001")"),
        candle("1m", 120'000, R"("5")"),
        fills({fill("BTC", "Open Long", kStartMs, 60), fill("BTC", "Close Long", kStartMs, 61)}),
        fills({fill("BTC", "Open Long", kStartMs, 62)}, true),
        order_update_frame(R"("oid":17,)"),
    };
    // Pieces that upset the structure: stray colons with a value and a bracket, single brackets,
    // separators, a quote, a backslash, a digit and a letter.
    const std::string_view insertions[] = {":0", ":0}", ":0]", "}", "]", "{", "[", ",", ":", "\"", "\\", "0", "x"};
    const CandleSlot open_candle{60'000, 4.0, 119'999};  // so that a candle frame would close it

    std::vector<std::string> failures;
    // Each edited frame is judged from the same starting state, so the outcome does not depend on
    // the edits tried before it. Failing frames are collected instead of asserted one by one,
    // which keeps the report to a count and one example.
    const auto check = [&](const std::string& message) {
        state.history_until_ms.reset();
        state.seen_fills = SeenFills{};
        state.candles.clear();
        state.candles.slots[0] = open_candle;
        const auto events = map(message);
        // Some edits still leave valid JSON, such as a digit added to a number. Those may give
        // events or change the state, so nothing is checked for them.
        if (platform::json_input::parse_bounded(message)) return;
        const CandleSlot& slot = state.candles.slots[0];
        // All three members are compared, because a refused candle could overwrite the held one
        // without producing an event.
        const bool candle_kept = slot.open_time_ms == open_candle.open_time_ms && slot.close == open_candle.close &&
                                 slot.close_time_ms == open_candle.close_time_ms;
        if (!events.empty() || state.history_until_ms || state.seen_fills.highest() != 0 || !candle_kept)
            failures.push_back(message);
    };
    for (const std::string& frame : frames) {
        // If a base frame were itself malformed, its edits would prove little, so the test stops
        // here.
        ASSERT_TRUE(platform::json_input::parse_bounded(frame)) << frame;
        // The end position is included so that pieces are also appended after the last brace. A
        // frame of n bytes gives 13 insertions at n + 1 places and n deletions, which is 1413
        // edits for 100 bytes.
        for (std::size_t at = 0; at <= frame.size(); ++at) {
            for (const std::string_view insertion : insertions) check(frame.substr(0, at) + std::string(insertion) + frame.substr(at));
            if (at < frame.size()) check(frame.substr(0, at) + frame.substr(at + 1));
        }
    }
    EXPECT_TRUE(failures.empty()) << failures.size() << " frames no JSON reader accepts were used, the first: "
                                  << (failures.empty() ? "" : failures.front());
}

// Fixes the form of the skip record that skipped_items relies on: its message, its DEBUG level and
// the two field names.
TEST_F(Mapping, UnusableItemsAreSkippedWithADebugNamingTheField) {
    log::Capture capture;
    // The price is good and the size is zero, so the record must name sz and not px.
    map(trade_frame(R"("100")", R"("0")"));
    const auto skipped = capture.with_message("skipping an item with an unusable value");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].level, log::Level::Debug);
    EXPECT_EQ(skipped[0].field("channel"), "trades");
    EXPECT_EQ(skipped[0].field("field"), "sz");
}

// An address needs the 0x prefix, the full number of digits and hex digits throughout; the three
// bad texts each break one of these.
TEST(Address, ParsingRules) {
    EXPECT_TRUE(parse_address(kBuyer).has_value());
    // Digits may be of either case, and the bytes are stored in reading order: "Ab" becomes the
    // first byte, 0xAB.
    EXPECT_EQ(parse_address("0xAbCdEf0000000000000000000000000000000001").value()[0], 0xAB);
    for (const char* bad : {"0x11", "1111111111111111111111111111111111111111", "0x111111111111111111111111111111111111111g"})
        EXPECT_FALSE(parse_address(bad).has_value()) << bad;
}

}  // namespace
