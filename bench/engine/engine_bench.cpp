// The engine's hot paths: one trade through a warmed engine with nothing to submit (every
// processor, the strategy's exit rules and the snapshot publish), with heap allocations per
// trade; and a trade that hits the stop, from the trade's arrival to the exit order's signed
// request answered by an exchange on loopback TLS.

#include "bench/support/alloc_counter.hpp"
#include "core/engine/engine.hpp"
#include "core/orders/client_gateway.hpp"
#include "platform/exchange/signer.hpp"
#include "platform/exchange_client/exchange_client.hpp"
#include "tests/support/fake_exchange.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

namespace {

using namespace brackwater;

constexpr std::uint64_t kStart = 1'700'000'000'000'000;

// A stand-in exchange for the path that never reaches it.
class NoExchange final : public ExchangeGateway {
public:
    boost::asio::awaitable<platform::Result<std::vector<OrderStatus>>> place_order(const platform::exchange::Order&) override {
        co_return platform::Error{"unexpected order"};
    }
    boost::asio::awaitable<platform::Result<void>> cancel_by_cloid(std::uint32_t, const ClientOrderId&) override {
        co_return platform::Error{"unexpected cancel"};
    }
    boost::asio::awaitable<platform::Result<std::vector<ExchangePosition>>> positions(const Address&,
                                                                                      std::optional<std::string>) override {
        co_return platform::Error{"unexpected query"};
    }
};

OrderManager make_manager(std::shared_ptr<ExchangeGateway> gateway) {
    OrderManagerSettings settings;
    settings.coin = "BTC";
    settings.gateway = std::move(gateway);
    settings.size_decimals = 5;
    settings.max_price_decimals = 1;
    return OrderManager(std::move(settings));
}

// A market of a few dozen takers trading around 60,000, 20 ms apart.
struct Market {
    static constexpr std::uint64_t kSpacingUs = 20'000;
    std::uint64_t now = kStart;
    std::uint64_t tid = 0;
    EngineEvent::Trade next() {
        EngineEvent::Trade trade;
        now += kSpacingUs;
        ++tid;
        trade.ts_us = now;
        trade.tid = tid;
        trade.px = 60'000.0 + static_cast<double>(tid % 17) - 8.0;
        trade.sz = 0.01 + static_cast<double>(tid % 7) * 0.05;
        trade.side = tid % 3 == 0 ? TradeSide::Sell : TradeSide::Buy;
        Address taker{};
        taker[0] = static_cast<std::uint8_t>(tid % 40);
        trade.taker = taker;
        return trade;
    }
};

constexpr std::uint64_t kSteadyStateTrades = (VpinConfig{}.window_secs + 60) * 1'000'000 / Market::kSpacingUs;

void BM_TradeAfterWarmUp(benchmark::State& state) {
    boost::asio::io_context io;
    Engine engine(EngineConfig{}, false, make_manager(std::make_shared<NoExchange>()), std::nullopt, "BTC");
    engine.set_equity(1000.0);
    auto reader = engine.subscribe_snapshots();
    Market market;
    std::uint64_t allocations = 0;
    std::uint64_t trades = 0;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            // Warm up, and run long enough that every taker and window has been seen: the longest
            // window (VPIN's percentile, 30 min) grows its storage until it is full.
            for (std::uint64_t i = 0; i < kSteadyStateTrades; ++i) co_await engine.handle_event(market.next());
            bench::AllocationScope scope;
            for (auto _ : state) {
                co_await engine.handle_event(market.next());
                ++trades;
            }
            allocations = scope.count();
        },
        boost::asio::detached);
    io.run();
    if (!engine.warmed_up()) state.SkipWithError("engine did not warm up");
    benchmark::DoNotOptimize(reader.version());
    state.counters["allocs_per_op"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.counters["trades"] = static_cast<double>(trades);
}
BENCHMARK(BM_TradeAfterWarmUp);

double percentile(std::vector<double> values, std::size_t percent) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * percent / 100)];
}

// Trade in to exit order answered: the stop-hitting trade runs the processors, the strategy's
// exit rule, the order manager, signing and the HTTPS POST on a kept-alive loopback connection.
void BM_StopHitToExitOrder(benchmark::State& state) {
    test_support::FakeExchange exchange;
    boost::asio::io_context io;
    auto key = platform::crypto::PrivateKey::generate();
    auto signer = std::make_shared<platform::exchange::Signer>(std::move(*key));
    exchange.set_agent(platform::crypto::lower_hex_text(signer->address()));
    platform::exchange_client::Endpoints endpoints{exchange.http_base(), exchange.ws_url(), exchange.trust()};
    auto client = platform::exchange_client::ExchangeClient::create(io.get_executor(),
                                                                     platform::exchange::Network::Mainnet, endpoints);
    Engine engine(EngineConfig{}, false, make_manager(make_client_gateway(std::move(*client), signer)), std::nullopt,
                  "BTC");
    engine.set_equity(1000.0);
    Market market;
    std::vector<double> micros;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            for (int i = 0; i < 20'000; ++i) co_await engine.handle_event(market.next());
            for (auto _ : state) {
                engine.adopt_startup_position(Direction::Long, 60'500.0, 0.01, market.now, 50.0);  // stop 60,197.5
                EngineEvent::Trade hit = market.next();
                hit.px = 60'100.0;
                const auto start = std::chrono::steady_clock::now();
                co_await engine.handle_event(hit);
                const auto end = std::chrono::steady_clock::now();
                micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
                state.SetIterationTime(std::chrono::duration<double>(end - start).count());
                // Close the position for the next round (not timed).
                const auto& exit = engine.order_manager().pending_exit();
                if (!exit || !exit->sent) {
                    state.SkipWithError("exit order not accepted");
                    break;
                }
                co_await engine.handle_event(EngineEvent::Order{OrderEvent::ExitFilled{exit->order_id, 60'100.0, 0.01, hit.ts_us}});
            }
        },
        boost::asio::detached);
    io.run();
    if (micros.empty()) return;
    state.counters["p50_us"] = percentile(micros, 50);
    state.counters["p99_us"] = percentile(micros, 99);
}
BENCHMARK(BM_StopHitToExitOrder)->UseManualTime()->Iterations(2000);


// A loopback HTTP peer that notes when each request has fully arrived and answers it as the
// exchange answers a filled order; plain HTTP, which the client allows on loopback only. It
// notes two moments: when this thread has read the request, and the kernel's receive time of
// its last bytes, which leaves out how long this thread takes to be scheduled on a busy machine.
class ArrivalClock {
public:
    ArrivalClock() : acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}) {
        thread_ = std::thread([this] { serve(); });
    }
    // The client's connection is closed by then; a last connection wakes the accept.
    ~ArrivalClock() {
        stopping_ = true;
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket waker(io);
        boost::system::error_code ignored;
        waker.connect(acceptor_.local_endpoint(), ignored);
        waker.close(ignored);
        thread_.join();
    }

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
    std::chrono::steady_clock::time_point last_read() const {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(read_at_.load()));
    }
    // Wall-clock time, as the kernel stamps received data.
    std::chrono::system_clock::time_point last_received() const {
        return std::chrono::system_clock::time_point(std::chrono::nanoseconds(received_at_.load()));
    }

private:
    void serve() {
        static const std::string body =
            R"({"status":"ok","response":{"type":"order","data":{"statuses":[{"filled":{"totalSz":"0.01","avgPx":"60100.0","oid":1}}]}}})";
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\nConnection: keep-alive\r\n\r\n" + body;
        while (!stopping_) {
            boost::system::error_code ec;
            socket_.emplace(io_);
            acceptor_.accept(*socket_, ec);
            if (ec || stopping_) return;
            const int on = 1;
            ::setsockopt(socket_->native_handle(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
            std::string buffer;
            std::int64_t received = 0;
            while (receive(buffer, received)) {
                for (;;) {
                    const std::size_t header_end = buffer.find("\r\n\r\n");
                    if (header_end == std::string::npos) break;
                    std::size_t length = 0;
                    const auto at = buffer.find("ontent-Length: ");
                    if (at != std::string::npos && at < header_end) length = std::stoul(buffer.substr(at + 15));
                    const std::size_t total = header_end + 4 + length;
                    if (buffer.size() < total) break;
                    read_at_.store(std::chrono::steady_clock::now().time_since_epoch().count());
                    received_at_.store(received);
                    buffer.erase(0, total);
                    boost::asio::write(*socket_, boost::asio::buffer(reply), ec);
                    if (ec) break;
                }
                if (ec) break;
            }
        }
    }

    // Appends what the socket holds; `received` becomes the kernel's stamp of those bytes.
    bool receive(std::string& buffer, std::int64_t& received) {
        std::array<char, 4096> data;
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(timespec))> control;
        iovec part{data.data(), data.size()};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        const ssize_t got = ::recvmsg(socket_->native_handle(), &message, 0);
        if (got <= 0) return false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec stamp;
                std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                received = stamp.tv_sec * 1'000'000'000LL + stamp.tv_nsec;
            }
        }
        buffer.append(data.data(), static_cast<std::size_t>(got));
        return true;
    }

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::optional<boost::asio::ip::tcp::socket> socket_;
    std::atomic<std::int64_t> read_at_{0};
    std::atomic<std::int64_t> received_at_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Trade in to exit order bytes out: from the stop-hitting trade's arrival to the moment the
// whole signed request has reached a loopback peer. p50_us/p99_us end when the peer has read
// the request; socket_p50_us/socket_p99_us when the kernel received it.
void BM_StopHitToExitBytesOut(benchmark::State& state) {
    ArrivalClock peer;
    boost::asio::io_context io;
    auto key = platform::crypto::PrivateKey::generate();
    auto signer = std::make_shared<platform::exchange::Signer>(std::move(*key));
    platform::exchange_client::Endpoints endpoints{peer.base_url(), "ws://127.0.0.1:1/ws", {}};
    auto client = platform::exchange_client::ExchangeClient::create(io.get_executor(),
                                                                     platform::exchange::Network::Mainnet, endpoints);
    Engine engine(EngineConfig{}, false, make_manager(make_client_gateway(std::move(*client), signer)), std::nullopt,
                  "BTC");
    engine.set_equity(1000.0);
    Market market;
    std::vector<double> read_micros;
    std::vector<double> socket_micros;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            for (int i = 0; i < 20'000; ++i) co_await engine.handle_event(market.next());
            for (auto _ : state) {
                engine.adopt_startup_position(Direction::Long, 60'500.0, 0.01, market.now, 50.0);
                EngineEvent::Trade hit = market.next();
                hit.px = 60'100.0;
                const auto wall_start = std::chrono::system_clock::now();
                const auto start = std::chrono::steady_clock::now();
                co_await engine.handle_event(hit);
                const auto read = peer.last_read();
                read_micros.push_back(std::chrono::duration<double, std::micro>(read - start).count());
                // A kernel that does not stamp received data leaves the socket figures out.
                if (peer.last_received().time_since_epoch().count() != 0) {
                    socket_micros.push_back(
                        std::chrono::duration<double, std::micro>(peer.last_received() - wall_start).count());
                }
                state.SetIterationTime(std::chrono::duration<double>(read - start).count());
                const auto& exit = engine.order_manager().pending_exit();
                if (!exit || !exit->sent) {
                    state.SkipWithError("exit order not accepted");
                    break;
                }
                co_await engine.handle_event(EngineEvent::Order{OrderEvent::ExitFilled{exit->order_id, 60'100.0, 0.01, hit.ts_us}});
            }
        },
        boost::asio::detached);
    io.run();
    if (read_micros.empty()) return;
    state.counters["p50_us"] = percentile(read_micros, 50);
    state.counters["p99_us"] = percentile(read_micros, 99);
    if (socket_micros.empty()) return;
    state.counters["socket_p50_us"] = percentile(socket_micros, 50);
    state.counters["socket_p99_us"] = percentile(socket_micros, 99);
}
BENCHMARK(BM_StopHitToExitBytesOut)->UseManualTime()->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
