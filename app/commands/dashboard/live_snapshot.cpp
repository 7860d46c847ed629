/*
 * Flattens the engine's nested snapshot into one JSON object for the page. The command takes the
 * engine slot's view, reads the latest snapshot from it and has the text written in one pass, with
 * keys in the order of the append calls.
 */
#include "app/commands/dashboard/live_snapshot.hpp"

#include "app/commands/dashboard/json_writer.hpp"
#include "app/db/json_text.hpp"

namespace tarnwell::commands {

std::string live_snapshot_json(const brackwater::EngineSnapshot& s) {
    using brackwater::display_name;
    // A signal without a setup counts as quality 0. The same number is written twice below, as
    // "quality" and as "leading_pts".
    const std::uint8_t quality = s.signal.setup ? s.signal.setup->amplifiers : 0;
    // The two flags differ for a state that is neither "no_position" nor "open": favorable_bps is
    // then written, while entry_price stays null.
    const bool in_position = s.position_state != "no_position";
    const bool open = s.position_state == "open";

    db::JsonText out;
    out.reserve(640);
    out.push_back('{');
    append_key(out, "timestamp", true);
    append_unsigned(out, s.timestamp);
    // These doubles share one form, so a table drives them and its order is the output order. The
    // last one is derived: a smart flow of 0.75 and a retail flow of 0.25 give smart_money 0.5.
    const std::pair<std::string_view, double> numbers[] = {
        {"rsi14_1m", s.rsi14_1m},
        {"rsi14_5m", s.rsi14_5m},
        {"rsi14_15m", s.rsi14_15m},
        {"rsi14_30m", s.rsi14_30m},
        {"amro", s.amro.amro_value},
        {"vpin", s.vpin.vpin_rolling},
        {"obi", s.obi.obi_weighted_imbalance},
        {"cdm", s.cdm.cdm_momentum},
        {"wfi", s.wfi.wfi_smart_flow},
        {"flow_imbalance", s.flow.flow_imb_1m},
        {"smart_money", s.wfi.wfi_smart_flow - s.wfi.wfi_retail_flow},
    };
    for (const auto& [key, value] : numbers) {
        append_key(out, key);
        out.append_double(value);
    }
    append_key(out, "volatility_regime");
    out.append_string(display_name(s.vol_regime));
    append_key(out, "trend_filter");
    out.append_string(display_name(s.signal.trend_filter));
    append_key(out, "direction");
    out.append_string(display_name(s.signal.direction));
    append_key(out, "quality");
    append_unsigned(out, quality);
    append_key(out, "leading_pts");
    append_unsigned(out, quality);
    append_key(out, "position_state");
    out.append_string(s.position_state);
    append_key(out, "position_direction");
    out.append_string(display_name(s.direction));
    append_key(out, "entry_price");
    // Null tells the page that there is no entry price, which a 0 would not.
    if (open) out.append_double(s.entry_price);
    else out.append("null");
    append_key(out, "favorable_bps");
    if (in_position) out.append_double(s.favorable_bps);
    else out.append("null");
    append_key(out, "last_price");
    out.append_double(s.price);
    append_key(out, "equity");
    out.append_double(s.equity);
    out.push_back('}');
    return std::string(out.view());
}

boost::asio::awaitable<Outcome> get_live_snapshot(AppState& state) {
    // The slot's view: never waits for an engine start that holds the slot.
    const auto view = state.engine.view();
    // An empty slot is an ordinary answer here and not an error, unlike in stop_bot and
    // set_signal_only.
    if (!view) co_return Reply::from_text("null");
    co_return Reply::from_text(live_snapshot_json(view->snapshots.value()));
}

}  // namespace tarnwell::commands
