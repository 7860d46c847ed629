#pragma once
// Bytes waiting in the kernel on loopback TCP connections to or from a port, both ends
// counted: near zero while the reader keeps up with what the port's server sends.

#include <cstdint>

namespace app_soak {

std::uint64_t loopback_backlog_bytes(std::uint16_t port);

}  // namespace app_soak
