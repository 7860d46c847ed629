#pragma once
// A loopback HTTPS server standing in for the maker's download host: fixed answers per
// path, served with the test CA's certificate.

#include "tests/support/test_ca.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace shell_test {

struct CannedResponse {
    unsigned status = 200;
    std::string body;
    std::string content_type = "application/octet-stream";
};

class UpdateServer {
public:
    explicit UpdateServer(const test_support::TestCa& ca);
    ~UpdateServer();

    void set(const std::string& path, CannedResponse response);
    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path) const;  // https://localhost:<port><path>
    int requests() const { return requests_; }

private:
    CannedResponse response_for(const std::string& path);

    boost::asio::io_context context_;
    std::shared_ptr<boost::asio::ssl::context> tls_;
    std::uint16_t port_ = 0;
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::map<std::string, CannedResponse> routes_;
    std::thread thread_;
};

}  // namespace shell_test
