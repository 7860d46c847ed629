#pragma once
// One WebSocket client connection (wss://, or ws:// to a loopback host). Pings from the
// peer are answered with a pong carrying the ping's payload inside `read` (RFC 6455), so
// callers only see data frames, the peer's close and the end of the stream.

#include "platform/net/tls.hpp"
#include "platform/result/result.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform::net {

struct WsFrame {
    enum class Kind : std::uint8_t {
        Text,
        Binary,
        Close,  // the peer sent a close frame (already answered); nothing more will be read
        End,    // the stream ended without a close frame
    };
    Kind kind = Kind::End;
    std::string payload;  // data of Text/Binary; the close reason of Close
};

struct WsOptions {
    // The exchange's largest message is a snapshot of an account's fills: at most 2,000 fills of
    // about 450 bytes, under 1 MiB. Four times that leaves room and still bounds what reading and
    // mapping one message may cost.
    static constexpr std::size_t kDefaultReadLimit = 4 * 1024 * 1024;

    TlsTrust trust;
    std::chrono::milliseconds connect_timeout{10'000};  // each of resolve, TCP, TLS, upgrade
    // A longer message is refused with a WARN, and the connection torn down.
    std::size_t read_limit = kDefaultReadLimit;
};

class WebSocketConnection {
public:
    // Resolves, connects, verifies TLS and performs the upgrade built from the URL alone.
    // Runs on the awaiting coroutine's executor; a strand keeps reads and writes ordered.
    static boost::asio::awaitable<Result<std::unique_ptr<WebSocketConnection>>> connect(std::string_view url,
                                                                                        WsOptions options = {});

    virtual ~WebSocketConnection() = default;

    // At most one send and one read may be outstanding at a time.
    virtual boost::asio::awaitable<Result<void>> send_text(std::string text) = 0;
    // The next data frame, Close or End; a transport failure is an error.
    virtual boost::asio::awaitable<Result<WsFrame>> read() = 0;
    // Sends a normal close frame and waits for the peer's answer (best effort).
    virtual boost::asio::awaitable<void> close() = 0;
    // Tears the socket down at once; pending operations complete with an error.
    virtual void abort() = 0;
};

}  // namespace platform::net
