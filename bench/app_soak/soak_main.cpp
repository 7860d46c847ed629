// The whole application over a long run, as a user runs it: the headless executable against
// the fake exchange and push service over TLS, an agent key funded, the engine started on one
// market, while the exchange streams a busy market live (trades at SOAK_TRADES_PER_SECOND from
// an ever-growing set of taker addresses, book, best bid and offer, candles, asset context,
// all-mids of 300 coins). Once a sample period it reads the process's memory, threads,
// descriptors and CPU, how long a status query takes and the size of the store's log (a step
// of memory at a fold shows there), and at the end prints the memory's growth rate after the
// warm-up (least squares). Settings: see soak_settings.hpp.

#include "bench/app_soak/growth.hpp"
#include "bench/app_soak/live_feed.hpp"
#include "bench/app_soak/process_sample.hpp"
#include "bench/app_soak/soak_settings.hpp"
#include "bench/app_soak/socket_backlog.hpp"

#include "platform/crypto/address.hpp"
#include "platform/crypto/private_key.hpp"
#include "platform/exchange/signer.hpp"
#include "tests/e2e/headless_child.hpp"
#include "tests/e2e/session_player.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/fake_exchange.hpp"
#include "tests/support/fake_push_server.hpp"
#include "tests/support/market_session.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace app_soak {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The start_bot command in run() spells this coin out in its JSON text, so the two have to change
// together.
constexpr const char* kCoin = "BTC";
constexpr double kEquity = 1000.0;
constexpr double kStartPrice = 97'000.5;

// One sample, filled in by run() and printed as it comes. The first row has no predecessor, so its
// CPU share and trade rate stay zero.
struct Row {
    double minute = 0.0;
    ProcessSample process;
    double cpu_percent = 0.0;  // of one core, since the previous row
    double trades_per_second = 0.0;
    std::uint64_t takers = 0;
    // -1 when the query went unanswered.
    double status_ms = 0.0;
    double backlog_kb = 0.0;
    double store_log_kb = 0.0;  // the store's write-ahead log: it shrinks at each fold
};

// Epoch time for the market history. Intervals are measured with the steady Clock instead, so that
// setting the system clock can't stretch or shrink them.
std::uint64_t wall_ms() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Reads the child's output (so that its log never blocks on a full pipe) until `until`.
void drain_until(test_support::ChildProcess& app, Clock::time_point until) {
    while (Clock::now() < until) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        // The lower bound matters in the last fraction of a millisecond, where the cast truncates
        // to 0; the upper one has the deadline checked again at least every 200 ms or so. A
        // deadline already past reads nothing.
        app.read_line(std::clamp(left, std::chrono::milliseconds(1), std::chrono::milliseconds(200)));
    }
}

// Milliseconds until the answer to a status query, or -1 without one within 10 s.
double status_latency_ms(test_support::ChildProcess& app) {
    const auto asked = Clock::now();
    app.write_line(R"({"command":"get_status","args":{}})");
    // The answer is recognised by its prefix alone, so run() has to take the reply to start_bot
    // before the first sample, or it would pass for a status answer.
    if (!app.read_line_starting("reply: ", std::chrono::seconds(10))) return -1.0;
    return seconds_since(asked) * 1000.0;
}

void print_row(const Row& row) {
    // The widths match the two heading lines printed in run(); change them together.
    std::printf("%6.1f %9.1f %9.1f %7ld %5ld %7.1f %9.0f %9llu %8.1f %9.1f %9.0f\n", row.minute, row.process.rss_mb,
                row.process.anon_mb, row.process.threads, row.process.descriptors, row.cpu_percent,
                row.trades_per_second, static_cast<unsigned long long>(row.takers), row.status_ms, row.backlog_kb,
                row.store_log_kb);
    // Shows the row at once even when the output goes to a file or a pipe, where stdout is
    // buffered in blocks.
    std::fflush(stdout);
}

void print_summary(const std::vector<Row>& rows, const SoakSettings& settings, std::uint64_t trades_in_window,
                   double window_seconds) {
    std::vector<Point> rss, anon;
    const Row* first = nullptr;
    for (const Row& row : rows) {
        // Start-up growth would tilt the fitted line, so rows before the warm-up's end are left
        // out of it and of the ranges below.
        if (row.minute < settings.warmup_minutes) continue;
        if (!first) first = &row;
        // Time goes in as hours, which makes the slope MB per hour: minute 90 becomes 1.5.
        rss.push_back({row.minute / 60.0, row.process.rss_mb});
        anon.push_back({row.minute / 60.0, row.process.anon_mb});
    }
    // One point has no slope. Two also give the CPU figure below a time span to divide by.
    if (!first || rss.size() < 2) {
        std::printf("\ntoo few samples after the warm-up for a growth rate\n");
        return;
    }
    const Row& last = rows.back();
    const double cpu_seconds = last.process.cpu_seconds - first->process.cpu_seconds;
    // Minutes become seconds before the division: 90 CPU seconds between minutes 5 and 35 are 90 /
    // 1800, or 5 %.
    const double cpu = cpu_seconds / ((last.minute - first->minute) * 60.0) * 100.0;
    long fewest_threads = last.process.threads, most_threads = 0, fewest_fds = last.process.descriptors, most_fds = 0;
    // Walks the vector's contiguous storage by pointer, last row included. The rows are in time
    // order, so everything from the first one kept onwards lies after the warm-up.
    for (const Row* row = first; row <= &last; ++row) {
        fewest_threads = std::min(fewest_threads, row->process.threads);
        most_threads = std::max(most_threads, row->process.threads);
        fewest_fds = std::min(fewest_fds, row->process.descriptors);
        most_fds = std::max(most_fds, row->process.descriptors);
    }
    std::printf("\nfrom minute %.1f to %.1f (%zu samples):\n", first->minute, last.minute, rss.size());
    std::printf("  RSS growth        %+.2f MB/hour (least squares; %.1f -> %.1f MB)\n", *least_squares_slope(rss),
                first->process.rss_mb, last.process.rss_mb);
    std::printf("  anonymous growth  %+.2f MB/hour (least squares; %.1f -> %.1f MB)\n", *least_squares_slope(anon),
                first->process.anon_mb, last.process.anon_mb);
    std::printf("  application CPU   %.1f %% of one core\n", cpu);
    std::printf("  trades delivered  %.1f a second (%llu), %llu taker addresses at the end\n",
                static_cast<double>(trades_in_window) / window_seconds, static_cast<unsigned long long>(trades_in_window),
                static_cast<unsigned long long>(last.takers));
    std::printf("  threads %ld..%ld, descriptors %ld..%ld\n", fewest_threads, most_threads, fewest_fds, most_fds);
}

// The WARN and ERROR lines of the application's log, counted by their message.
void print_log_findings(const std::vector<std::string>& lines) {
    std::map<std::string, std::size_t> counts;
    for (const auto& line : lines) {
        for (const char* level : {" WARN ", " ERROR "}) {
            const auto at = line.find(level);
            // The spaces around the level keep words that merely contain it from matching. A line
            // with both levels is counted under each.
            if (at == std::string::npos) continue;
            // The level, the target and the message, without the fields that vary.
            std::string message = line.substr(at + 1);
            if (const auto field = message.find('='); field != std::string::npos) {
                // Cuts at the space before the first field's name: "WARN net: retry attempt=3"
                // becomes "WARN net: retry", so retries with other numbers share one count. The
                // space after the level means there is one to find.
                message.resize(message.rfind(' ', field));
            }
            // Messages that agree in their first 120 bytes are counted as one, which is why the
            // heading speaks of openings.
            ++counts[message.substr(0, 120)];
        }
    }
    std::printf("\napplication log: %zu lines, %zu distinct WARN/ERROR openings\n", lines.size(), counts.size());
    for (const auto& [message, count] : counts) std::printf("  %5zu x %s\n", count, message.c_str());
}

// Runs one soak from set-up to clean-up. Returns 0 when all samples were taken and 1 when the
// engine didn't start or the application ended early; the growth found doesn't affect the result.
// The exchange and the player are declared before the feed that is given them, so they outlive it
// on the early returns too.
int run(const SoakSettings& settings) {
    // The process id keeps soaks running side by side apart; what an earlier process with the same
    // id left behind is removed first.
    const auto dir = std::filesystem::temp_directory_path() / ("tarnwell-soak-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);

    test_support::FakeExchange exchange;
    test_support::FakePushServer push;
    const platform::exchange::Signer signer(platform::crypto::PrivateKey::parse_hex(e2e::kAgentKeyHex).value());
    // The agent key's own address serves as the account as well, in the exchange, the player and
    // the feed alike.
    const std::string account = platform::crypto::lower_hex_text(signer.address());
    exchange.set_agent(account);
    exchange.set_info("spotClearinghouseState", {{"balances", json::array()}});
    test_support::MarketSessionOptions history;
    history.coin = kCoin;
    history.start_price = kStartPrice;
    history.wall_start_ms = wall_ms();
    const test_support::MarketSession start(history);
    exchange.set_info("meta", start.meta());
    exchange.set_info("candleSnapshot", start.candle_history());
    e2e::SessionPlayer player(exchange, kCoin, kEquity);
    player.set_account(account);
    player.set_mid(kStartPrice);
    // The exchange's answers and the endpoints are set before the launch, as the child may need
    // them from its first moment.
    e2e::write_endpoints(dir, exchange, push);

    std::printf("app_soak: %s, %.0f min, a sample every %.0f s, warm-up %.0f min, %.0f trades/s, engine %s\n",
                settings.executable.c_str(), settings.minutes, settings.sample_seconds, settings.warmup_minutes,
                settings.trades_per_second, settings.engine ? "started" : "not started");
    // Zero for all times below. It is taken before the launch, so start-up and the wait for the
    // engine count towards the warm-up.
    const auto launched = Clock::now();
    auto app = e2e::launch_headless(settings.executable, dir, "soak-token", "tarnwell-soak");
    LiveMarketOptions market;
    market.coin = kCoin;
    market.start_price = kStartPrice;
    market.trades_per_second = settings.trades_per_second;
    // Held by pointer so that it can be ended before the application is asked to quit.
    auto feed = std::make_unique<LiveFeed>(exchange, player, LiveFeed::Account{account, kEquity}, market);
    if (settings.engine) {
        app->write_line(R"({"command":"start_bot","args":{"coin":"BTC","maxLeverage":10}})");
        const auto reply = app->read_line_starting("reply: ", std::chrono::seconds(60));
        // Anything but this exact answer within 60 s ends the run, with the child's output printed
        // to show why.
        if (!reply || *reply != "ok null") {
            std::fprintf(stderr, "app_soak: the engine did not start: %s\n", reply ? reply->c_str() : "no reply");
            for (const auto& line : app->lines()) std::fprintf(stderr, "  %s\n", line.c_str());
            return 1;
        }
    }

    std::printf("\n%6s %9s %9s %7s %5s %7s %9s %9s %8s %9s %9s\n", "minute", "RSS MB", "anon MB", "threads", "fds",
                "CPU %", "trades/s", "takers", "status", "backlog", "store log");
    std::printf("%6s %9s %9s %7s %5s %7s %9s %9s %8s %9s %9s\n", "", "", "", "", "", "1 core", "", "", "ms", "KB", "KB");
    const auto store_log = dir / "data" / "com.tarnwell.app" / "tarnwell.db.wal";
    std::vector<Row> rows;
    std::uint64_t trades_before = 0;
    std::uint64_t window_start_trades = 0;
    double window_start_seconds = 0.0;
    // Adding 0.5 rounds to the nearest whole number. The loop includes both ends, so 35 minutes at
    // 60 s make 36 samples, the first at the start.
    const auto samples = static_cast<int>(settings.minutes * 60.0 / settings.sample_seconds + 0.5);
    for (int i = 0; i <= samples; ++i) {
        // Counted from the launch and not from the previous sample, so a late sample doesn't push
        // back the ones after it.
        const auto due = launched + std::chrono::milliseconds(static_cast<long>(i * settings.sample_seconds * 1000.0));
        drain_until(*app, due);
        Row row;
        const double elapsed = seconds_since(launched);
        row.minute = elapsed / 60.0;
        // Read before the status query at the end of the loop, whose CPU cost therefore falls into
        // the next row.
        const auto process = sample_process(app->pid());
        if (!process) {
            std::fprintf(stderr, "app_soak: the application ended; its last lines:\n");
            const auto& lines = app->lines();
            // At most the last 40 lines.
            for (auto it = lines.size() > 40 ? lines.end() - 40 : lines.begin(); it != lines.end(); ++it)
                std::fprintf(stderr, "  %s\n", it->c_str());
            return 1;
        }
        row.process = *process;
        const std::uint64_t trades = feed->trades();
        if (!rows.empty()) {
            // The real time between the rows, not the configured period, since a sample can come
            // late.
            const double seconds = (row.minute - rows.back().minute) * 60.0;
            row.cpu_percent = (row.process.cpu_seconds - rows.back().process.cpu_seconds) / seconds * 100.0;
            row.trades_per_second = static_cast<double>(trades - trades_before) / seconds;
        }
        // The first sample past the warm-up opens the window for the delivered trade rate. Zero
        // can mean "not opened yet" because the settings require a warm-up above zero.
        if (row.minute >= settings.warmup_minutes && window_start_seconds == 0.0) {
            window_start_trades = trades;
            window_start_seconds = elapsed;
        }
        trades_before = trades;
        row.takers = feed->takers();
        row.backlog_kb = static_cast<double>(loopback_backlog_bytes(exchange.server().port())) / 1024.0;
        // With an error code a log that doesn't exist gives 0 instead of an exception.
        std::error_code no_log;
        const auto log_bytes = std::filesystem::file_size(store_log, no_log);
        row.store_log_kb = no_log ? 0.0 : static_cast<double>(log_bytes) / 1024.0;
        // Comes last because it may take up to 10 s; the row's time and its other readings are
        // already fixed.
        row.status_ms = status_latency_ms(*app);
        rows.push_back(row);
        print_row(row);
    }
    // The count and the time are both read before the feed ends, so the rate covers only time in
    // which it existed.
    const std::uint64_t window_trades = feed->trades() - window_start_trades;
    const double window_seconds = seconds_since(launched) - window_start_seconds;
    feed.reset();

    print_summary(rows, settings, window_trades, window_seconds);
    std::printf("  orders filled: %zu\n", player.fills().size());
    const auto quitting = Clock::now();
    // The end of its input is what tells the application to quit. It gets 30 s, and -1 is printed
    // if no exit status came by then.
    app->close_input();
    const auto status = app->wait(std::chrono::seconds(30));
    std::printf("  quit on the end of input: %.2f s, exit status %d\n", seconds_since(quitting), status ? *status : -1);
    print_log_findings(app->lines());
    if (!settings.log_file.empty()) {
        std::ofstream log(settings.log_file);
        for (const auto& line : app->lines()) log << line << '\n';
    }
    // The child is let go before the folder that holds its store is deleted.
    app.reset();
    std::filesystem::remove_all(dir);
    return 0;
}

}  // namespace
}  // namespace app_soak

// Exits with 2 for a setting that can't be used, otherwise with the result of run().
int main() {
    auto settings = app_soak::settings_from_environment(TARNWELL_EXECUTABLE);
    if (!settings) {
        std::fprintf(stderr, "app_soak: %s\n", settings.message().c_str());
        return 2;
    }
    return app_soak::run(*settings);
}
