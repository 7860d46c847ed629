#pragma once
// A certificate authority made fresh for each test process (nothing is committed): its
// certificate is written to a private temporary file that clients trust, and it issues
// server certificates for the names and addresses a fake peer answers on.

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <string>
#include <vector>

namespace test_support {

struct ServerIdentity {
    std::vector<std::string> dns_names{"localhost"};
    std::vector<std::string> ip_addresses{"127.0.0.1"};
};

class TestCa {
public:
    TestCa();
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    // PEM file of the CA certificate; removed when the CA goes away.
    const std::string& ca_file() const { return ca_file_; }
    const std::string& ca_pem() const { return ca_pem_; }

    // A TLS server context presenting a fresh certificate for `identity`, signed by this CA.
    std::shared_ptr<boost::asio::ssl::context> server_context(const ServerIdentity& identity = {}) const;

    // One CA for the whole test process (created on first use).
    static const TestCa& shared();

private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
    std::string ca_pem_;
    std::string ca_file_;
};

}  // namespace test_support
