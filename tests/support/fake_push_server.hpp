#pragma once
// A push-notification service stand-in: records what is published (method, path,
// headers, body through server().requests()) and answers with a scripted reply.

#include "tests/support/fake_server.hpp"

#include <memory>
#include <mutex>

namespace test_support {

class FakePushServer {
public:
    explicit FakePushServer(Transport transport = Transport::Tls);

    FakeServer& server() { return *server_; }
    std::string base_url() const { return server_->base_url(); }
    platform::net::TlsTrust trust() const { return server_->trust(); }
    std::vector<RecordedRequest> requests() const { return server_->requests(); }

    void set_reply(HttpReply reply);  // default: 200 with a small JSON body

private:
    mutable std::mutex mutex_;
    HttpReply reply_{200, R"({"id":"fake","event":"message"})"};
    std::unique_ptr<FakeServer> server_;
};

}  // namespace test_support
