/*
 * Answers each HTTP request with the one stored reply, copied under a mutex so that set_reply can
 * swap it between requests.
 */
#include "tests/support/fake_push_server.hpp"

namespace test_support {

FakePushServer::FakePushServer(Transport transport) {
    server_ = std::make_unique<FakeServer>(transport, [this](const RecordedRequest&) {
        std::lock_guard lock(mutex_);
        return reply_;
    });
}

void FakePushServer::set_reply(HttpReply reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
}

}  // namespace test_support
