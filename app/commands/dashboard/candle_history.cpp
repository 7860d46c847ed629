/*
 * Answers one candle request from start to end: it checks the interval text, creates an exchange
 * client for the network current at the call, asks for the candles between a computed start and
 * now, and writes them as JSON. Nothing is kept between calls, so a network switch takes effect
 * with the next request.
 */
#include "app/commands/dashboard/candle_history.hpp"

#include "app/commands/dashboard/json_writer.hpp"
#include "app/network/network.hpp"
#include "platform/exchange_client/exchange_client.hpp"
#include "platform/text/clip.hpp"

#include <array>
#include <chrono>
#include <stdexcept>

namespace tarnwell::commands {
namespace {

// Letter case matters: "1m" and "1M" are separate entries. The texts have static storage, which
// parse_candle_interval relies on for the view it returns.
constexpr std::array<std::string_view, 14> intervals{"1m", "3m", "5m",  "15m", "30m", "1h", "2h",
                                                     "4h", "8h", "12h", "1d",  "3d",  "1w", "1M"};

// Its 64-bit type makes the product with a 32-bit hour count 64-bit as well; even the largest
// count gives about 1.5e16, far from overflow.
constexpr std::uint64_t milliseconds_per_hour = 3'600'000;

// A time before the epoch is refused because the cast to unsigned would turn it into a huge
// positive number.
std::uint64_t wall_clock_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) throw std::runtime_error("system clock before epoch");
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

}  // namespace

// The returned view points into the table and not into `text`, so it outlives the argument.
platform::Result<std::string_view> parse_candle_interval(std::string_view text) {
    for (const std::string_view interval : intervals) {
        if (interval == text) return interval;
    }
    return platform::make_error("Invalid candle interval: " + platform::text::clipped(text));
}

std::string candles_json(const std::vector<platform::exchange_client::Candle>& candles) {
    db::JsonText out;
    // Room for about 120 bytes a candle plus the two brackets, to limit regrowth: 500 candles
    // reserve 60,002 bytes.
    out.reserve(candles.size() * 120 + 2);
    out.push_back('[');
    bool first = true;
    for (const auto& candle : candles) {
        if (!first) out.push_back(',');
        first = false;
        out.push_back('{');
        append_key(out, "time", true);
        append_unsigned(out, candle.open_time);
        // Pairs each key with a pointer, so no decimal is copied; the order here is the key order
        // in the output.
        const std::pair<std::string_view, const platform::exchange_client::Decimal*> prices[] = {
            {"open", &candle.open}, {"high", &candle.high}, {"low", &candle.low},
            {"close", &candle.close}, {"volume", &candle.volume},
        };
        for (const auto& [key, decimal] : prices) {
            append_key(out, key);
            out.append_double(decimal->or_zero());
        }
        out.push_back('}');
    }
    out.push_back(']');
    return std::string(out.view());
}

// The comparison comes before the subtraction because unsigned values would wrap. With now_ms =
// 1,000,000 and one hour the span is 3,600,000, so the start is 0; with now_ms = 10,000,000 it is
// 6,400,000.
std::uint64_t candle_span_start(std::uint64_t now_ms, std::uint32_t lookback_hours) {
    const std::uint64_t span = lookback_hours * milliseconds_per_hour;
    return span > now_ms ? 0 : now_ms - span;
}

boost::asio::awaitable<Outcome> get_candle_history(boost::asio::any_io_executor executor, Peers peers,
                                                   std::string coin, std::string interval,
                                                   std::uint32_t lookback_hours) {
    // Checked before a client exists, so a wrong interval costs no request.
    const auto parsed = parse_candle_interval(interval);
    if (!parsed) {
        co_return platform::make_error("invalid interval '" + platform::text::clipped(interval) + "': " + parsed.message());
    }

    // Read once and used for both the client's network and its peer, which therefore match even if
    // the setting changes meanwhile.
    const Network network = is_testnet() ? Network::Testnet : Network::Mainnet;
    auto client = platform::exchange_client::ExchangeClient::create(executor, exchange_network(network),
                                                                    peers.exchange(network));
    if (!client) co_return platform::make_error("failed to fetch candles: " + client.message());

    const std::uint64_t end = wall_clock_ms();
    const std::uint64_t start = candle_span_start(end, lookback_hours);
    auto candles = co_await (*client)->candle_snapshot(std::move(coin), std::move(interval), start, end);
    if (!candles) co_return platform::make_error("failed to fetch candles: " + candles.message());
    co_return Reply::from_text(candles_json(*candles));
}

}  // namespace tarnwell::commands
