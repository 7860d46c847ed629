/*
 * Sums the send and receive queues in the kernel's IPv4 TCP table over the rows that have the port
 * at either end, so both sockets of a connection within this machine add their own.
 */
#include "bench/app_soak/socket_backlog.hpp"

#include <fstream>
#include <sstream>
#include <string>

namespace app_soak {
namespace {

// "0100007F:1F90" → 0x1F90.
std::uint16_t port_of(const std::string& address) {
    return static_cast<std::uint16_t>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
}

}  // namespace

std::uint64_t loopback_backlog_bytes(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the header
    std::uint64_t bytes = 0;
    while (std::getline(table, line)) {
        // sl local_address rem_address st tx_queue:rx_queue ...
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        if (!(fields >> slot >> local >> remote >> state >> queues)) continue;
        if (port_of(local) != port && port_of(remote) != port) continue;
        const auto colon = queues.find(':');
        // Both counts are hexadecimal: 00000010:00000020 adds 16 + 32 = 48 bytes.
        bytes += std::stoull(queues.substr(0, colon), nullptr, 16) + std::stoull(queues.substr(colon + 1), nullptr, 16);
    }
    return bytes;
}

}  // namespace app_soak
