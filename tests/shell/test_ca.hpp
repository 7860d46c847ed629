#pragma once
// A certificate authority made at test time and a server certificate it signs for
// "localhost" and 127.0.0.1, written as PEM files into a temporary directory.

#include <filesystem>

namespace shell_test {

struct TestCertificates {
    std::filesystem::path directory;
    std::filesystem::path ca_certificate;
    std::filesystem::path server_certificate;
    std::filesystem::path server_key;

    static TestCertificates create();  // throws on failure
    TestCertificates() = default;
    TestCertificates(TestCertificates&& other) noexcept;
    TestCertificates& operator=(TestCertificates&&) = delete;
    ~TestCertificates();
};

}  // namespace shell_test
