#pragma once
// A recorded-style market stream for the per-trade benchmarks: trades that arrive in bursts
// (several fills of one taker order share a time stamp), a price that random-walks on a
// one-dollar tick, log-normal sizes, a few liquidations, a pool of repeat takers; plus
// 20-level book snapshots every 0.5 s and an asset context every 3 s.

#include "core/ingestion/events.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

struct MarketStream {
    std::vector<brackwater::EngineEvent::Trade> trades;
    std::vector<brackwater::EngineEvent::Book> books;
    std::vector<brackwater::EngineEvent::AssetCtx> contexts;
    std::uint64_t duration_us = 0;  // from the first event to one past the last
};

MarketStream generate_stream(std::size_t trade_count, std::uint64_t seed);

}  // namespace bench
