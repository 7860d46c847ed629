/*
 * Turns a named call with JSON arguments into a call of the function that does the work. Each body
 * that reads arguments takes them out by key and type, and the first missing or ill-typed one ends
 * the command with that argument's error before any work starts. The bodies share one constant
 * context through a shared pointer, which each running coroutine holds for itself.
 * register_commands ties the names to the bodies, and the dispatcher calls them from then on.
 */
#include "app/commands/command_table.hpp"

#include "app/commands/dashboard/candle_history.hpp"
#include "app/commands/dashboard/history.hpp"
#include "app/commands/dashboard/live_snapshot.hpp"
#include "app/commands/engine/engine_commands.hpp"
#include "app/commands/wallet/wallet_commands.hpp"
#include "app/dispatcher/args.hpp"
#include "app/network/network.hpp"

#include <memory>

namespace tarnwell::commands {
namespace {

using Context = std::shared_ptr<const CommandContext>;
using Task = boost::asio::awaitable<Outcome>;

// A command's body over the shared context and its arguments.
using Body = Task (*)(Context, Json);

// Fills the second member of Command and leaves the first, the inline handler, null. The lambda is
// not a coroutine itself: it passes the context and arguments by value to the body, whose
// coroutine frame then owns them. A call that is still suspended therefore does not depend on the
// lambda's captures.
Command task(Context context, Body body) {
    return Command{nullptr, [context = std::move(context), body](Json args) { return body(context, std::move(args)); }};
}

// start_bot takes the context by reference, which stays valid across the await because this frame
// holds `c`. Only the argument types are settled here; the range of the leverage is checked in
// start_bot.
Task start_bot_body(Context c, Json args) {
    auto coin = args::text(args, "coin", "start_bot");
    if (!coin) co_return coin.error();
    auto leverage = args::number(args, "maxLeverage", "start_bot");
    if (!leverage) co_return leverage.error();
    co_return co_await start_bot(*c, std::move(*coin), *leverage);
}

// Goes on with the state by reference, kept alive by `c` in this frame until the inner coroutine
// has finished.
Task stop_bot_body(Context c, Json) { co_return co_await stop_bot(*c->state); }

Task get_status_body(Context c, Json) { co_return co_await get_status(*c->state); }

// A missing or non-boolean `enabled` is answered before the engine slot is locked, so such a call
// does not wait behind a start under way.
Task set_signal_only_body(Context c, Json args) {
    auto enabled = args::boolean(args, "enabled", "set_signal_only");
    if (!enabled) co_return enabled.error();
    co_return co_await set_signal_only(*c->state, *enabled);
}

Task get_live_snapshot_body(Context c, Json) { co_return co_await get_live_snapshot(*c->state); }

// The store query runs to its end inside this coroutine without an await, so the executor thread
// is occupied for as long as the query takes. The other history bodies and get_stats work the same
// way.
Task get_trade_log_body(Context c, Json args) {
    auto limit = args::integer64(args, "limit", "get_trade_log");
    if (!limit) co_return limit.error();
    co_return get_trade_log(*c->state->store, *limit);
}

Task get_recent_signals_body(Context c, Json args) {
    auto limit = args::integer64(args, "limit", "get_recent_signals");
    if (!limit) co_return limit.error();
    co_return get_recent_signals(*c->state->store, *limit);
}

// The end of the look-back is read from the wall clock here and handed down, which leaves
// get_equity_curve a function of its arguments and the store. With `days` = 7 it covers the seven
// days up to this moment.
Task get_equity_curve_body(Context c, Json args) {
    auto days = args::integer32(args, "days", "get_equity_curve");
    if (!days) co_return days.error();
    co_return get_equity_curve(*c->state->store, *days, wall_clock_us());
}

Task get_heartbeat_history_body(Context c, Json args) {
    auto hours = args::integer32(args, "hours", "get_heartbeat_history");
    if (!hours) co_return hours.error();
    co_return get_heartbeat_history(*c->state->store, *hours, wall_clock_us());
}

// `coin` has two layers: the outer result fails on an argument that cannot be used, while the
// inner optional is empty when no coin was given. An empty optional is passed on and means the
// rows of every market.
Task get_indicator_history_body(Context c, Json args) {
    auto hours = args::integer32(args, "hours", "get_indicator_history");
    if (!hours) co_return hours.error();
    auto coin = args::optional_text(args, "coin", "get_indicator_history");
    if (!coin) co_return coin.error();
    co_return get_indicator_history(*c->state->store, *hours, *coin, wall_clock_us());
}

Task get_stats_body(Context c, Json) { co_return get_stats(*c->state->store); }

Task get_config_body(Context, Json) { co_return Json::object(); }

Task update_config_body(Context, Json args) {
    auto config = args::any(args, "config", "update_config");
    if (!config) co_return config.error();
    co_return Json(nullptr);
}

Task get_mid_prices_body(Context c, Json) { co_return get_mid_prices(c->state->mid_prices); }

// The strings are moved and the peers copied into the inner coroutine, which keeps its own values
// over the network wait. The interval is still free text at this point; get_candle_history
// compares it with the accepted ones.
Task get_candle_history_body(Context c, Json args) {
    auto coin = args::text(args, "coin", "get_candle_history");
    if (!coin) co_return coin.error();
    auto interval = args::text(args, "interval", "get_candle_history");
    if (!interval) co_return interval.error();
    auto hours = args::integer32(args, "lookbackHours", "get_candle_history");
    if (!hours) co_return hours.error();
    co_return co_await get_candle_history(c->executor, c->peers, std::move(*coin), std::move(*interval), *hours);
}

Task generate_wallet_body(Context c, Json) { co_return generate_wallet(*c->state->store); }

Task save_master_address_body(Context c, Json args) {
    auto address = args::text(args, "address", "save_master_address");
    if (!address) co_return address.error();
    co_return save_master_address(*c->state->store, *address);
}

Task agent_wallet_address_body(Context c, Json) { co_return agent_wallet_address(*c->state->store); }

// Needs no store: the address comes from the page, and the request goes out through the context's
// executor with its RPC options.
Task check_balance_body(Context c, Json args) {
    auto address = args::text(args, "walletAddress", "check_balance");
    if (!address) co_return address.error();
    co_return co_await check_balance(c->executor, std::move(*address), c->peers.rpc);
}

Outcome set_network_inline(const Json& args) {
    auto network = args::text(args, "network", "set_network");
    if (!network) return network.error();
    auto set = parse_network_name(*network);
    if (!set) return set.error();
    return Json(nullptr);
}

}  // namespace

// Moves the context into one shared constant object. The local pointer ends with this function,
// and the copies inside the registered lambdas keep the context alive for as long as the
// dispatcher holds them. The names are what the page calls, so a changed name here has to change
// there too.
void register_commands(Dispatcher& dispatcher, CommandContext context) {
    const auto c = std::make_shared<const CommandContext>(std::move(context));
    dispatcher.add("start_bot", task(c, start_bot_body));
    dispatcher.add("stop_bot", task(c, stop_bot_body));
    dispatcher.add("get_status", task(c, get_status_body));
    dispatcher.add("set_signal_only", task(c, set_signal_only_body));
    // The one entry that sets the inline member and leaves the coroutine member null, the reverse
    // of task(). Its handler needs no context, reads the arguments by reference and returns the
    // outcome directly.
    dispatcher.add("set_network", Command{set_network_inline, nullptr});
    dispatcher.add("get_live_snapshot", task(c, get_live_snapshot_body));
    dispatcher.add("get_trade_log", task(c, get_trade_log_body));
    dispatcher.add("get_recent_signals", task(c, get_recent_signals_body));
    dispatcher.add("get_equity_curve", task(c, get_equity_curve_body));
    dispatcher.add("get_heartbeat_history", task(c, get_heartbeat_history_body));
    dispatcher.add("get_indicator_history", task(c, get_indicator_history_body));
    dispatcher.add("get_stats", task(c, get_stats_body));
    dispatcher.add("get_config", task(c, get_config_body));
    dispatcher.add("update_config", task(c, update_config_body));
    dispatcher.add("get_mid_prices", task(c, get_mid_prices_body));
    dispatcher.add("get_candle_history", task(c, get_candle_history_body));
    dispatcher.add("generate_wallet", task(c, generate_wallet_body));
    dispatcher.add("save_master_address", task(c, save_master_address_body));
    dispatcher.add("agent_wallet_address", task(c, agent_wallet_address_body));
    dispatcher.add("check_balance", task(c, check_balance_body));
}

}  // namespace tarnwell::commands
