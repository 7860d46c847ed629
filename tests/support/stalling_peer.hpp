#pragma once
// A peer on 127.0.0.1 that accepts TCP connections and then never moves on: it stalls before
// the TLS handshake, or completes it (with the test CA) and never answers the HTTP request.
// It reads and discards what the client sends, so it sees the moment the client closes.

#include "platform/net/tls.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace test_support {

class StallingPeer {
public:
    enum class Stage { tls_handshake, upgrade };

    explicit StallingPeer(Stage stage);
    ~StallingPeer();
    StallingPeer(const StallingPeer&) = delete;
    StallingPeer& operator=(const StallingPeer&) = delete;

    std::string ws_url() const;  // "wss://localhost:PORT/ws"
    platform::net::TlsTrust trust() const;

    // Callable from any thread.
    std::size_t connections_stalled() const;  // held at the stage, unanswered
    std::size_t connections_closed_by_client() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace test_support
