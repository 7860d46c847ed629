/*
 * Feeds market and account messages into the engine's state. The market handlers update their
 * indicators first and call publish_snapshot last, so that the snapshot can include the new
 * values. Account messages instead overwrite equity and have the strategy reconcile its position
 * with the exchange's.
 */
#include "core/engine/engine.hpp"

#include "core/engine/engine_log.hpp"
#include "platform/log/log.hpp"

namespace brackwater {
namespace {

namespace log = platform::log;
using engine_log::kDispatch;

}  // namespace

void Engine::on_best_bid_offer(const EngineEvent::Bbo& bbo) {
    const double mid = (bbo.bid_px + bbo.ask_px) * 0.5;
    // A bid of 99.99 and an ask of 100.01 give 0.02 / 100 * 10,000 = 2 basis points. The guard
    // avoids dividing by a mid of zero.
    spread_.spread_bps = mid > 1e-12 ? (bbo.ask_px - bbo.bid_px) / mid * 10'000.0 : 0.0;
    spread_.bid = bbo.bid_px;
    spread_.ask = bbo.ask_px;
    spread_.mid = mid;
    publish_snapshot(current_time_);
}

void Engine::on_book_snapshot(const EngineEvent::Book& book) {
    const ObiChanges changes = obi_.on_book(book);
    resilience_.on_book(book);
    // Until warm-up is done the processors take in the book but their flips are not noted. The
    // flags are or-ed, so a later book without a flip does not clear one.
    if (warmed_up_ && (changes.sign_flipped || changes.velocity_flipped)) {
        pending_.book[0] = pending_.book[0] || changes.sign_flipped;
        pending_.book[1] = pending_.book[1] || changes.velocity_flipped;
    }
    publish_snapshot(current_time_);
}

void Engine::on_asset_context(const EngineEvent::AssetCtx& context) {
    funding_.on_asset_context(context);
    volatility_.on_open_interest(context.open_interest);
    publish_snapshot(current_time_);
}

void Engine::on_candle_closed(const EngineEvent::CandleClosed& candle) {
    // The index follows the order in warm_up_rsi, from 0 for 1m to 3 for 30m; one beyond the array
    // is ignored.
    if (candle.timeframe < rsi_.size()) rsi_[candle.timeframe].on_close(candle.close);
    publish_snapshot(current_time_);
}

// Each list must run from oldest to newest, as its closes are fed in one by one like live candles.
void Engine::warm_up_rsi(const std::vector<double>& closes_1m, const std::vector<double>& closes_5m,
                         const std::vector<double>& closes_15m, const std::vector<double>& closes_30m) {
    const std::array<const std::vector<double>*, 4> lists{&closes_1m, &closes_5m, &closes_15m, &closes_30m};
    for (std::size_t i = 0; i < lists.size(); ++i) {
        for (double close : *lists[i]) rsi_[i].on_close(close);
    }
    log::info(kDispatch, "RSI14 processors warmed up from historical candle data",
              {{"candles_1m", closes_1m.size()},
               {"candles_5m", closes_5m.size()},
               {"candles_15m", closes_15m.size()},
               {"candles_30m", closes_30m.size()},
               {"rsi14_1m", log::fixed(rsi_[0].value, 2)},
               {"rsi14_5m", log::fixed(rsi_[1].value, 2)},
               {"rsi14_15m", log::fixed(rsi_[2].value, 2)},
               {"rsi14_30m", log::fixed(rsi_[3].value, 2)}});
}

void Engine::on_account_equity(const EngineEvent::Equity& account) {
    // Replaces the running total that the fill handlers keep, rather than adding to it.
    equity_ = account.equity;
    const ReconcileOutcome outcome =
        strategy_.reconcile(account.position_size, account.entry_price, reconcile_stop_bps_, account.ts_us, last_price_);
    if (const auto* adopted = std::get_if<ReconcileOutcome::Adopted>(&outcome.value)) {
        log::warn(kDispatch, "reconciliation: adopted exchange position",
                  {{"direction", display_name(adopted->direction)},
                   {"entry_price", adopted->entry_price},
                   {"size_btc", adopted->size}});
    } else if (std::holds_alternative<ReconcileOutcome::ForceClosed>(outcome.value)) {
        log::warn(kDispatch, "reconciliation: force-closed local position (exchange has none)");
        // This is the one outcome that also involves the order manager; the other two are just
        // logged here.
        order_manager_.force_ghost_exit(account.ts_us);
    } else if (const auto* corrected = std::get_if<ReconcileOutcome::SizeCorrected>(&outcome.value)) {
        log::warn(kDispatch, "reconciliation: corrected position size to match exchange",
                  {{"old_size", log::fixed(corrected->old_size, 5)}, {"new_size", log::fixed(corrected->new_size, 5)}});
    }
}

}  // namespace brackwater
