#pragma once
// A JSON-RPC node stand-in: records each eth_call and answers a scripted result or error.

#include "tests/support/fake_server.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <optional>

namespace test_support {

struct EthCall {
    std::string to;
    std::string input;  // the call data, from "input" or "data"
    std::string block;  // "latest", "pending", ...
    nlohmann::json id;
};

class FakeRpcNode {
public:
    explicit FakeRpcNode(Transport transport = Transport::Tls);

    FakeServer& server() { return *server_; }
    std::string url() const { return server_->base_url() + "/"; }
    platform::net::TlsTrust trust() const { return server_->trust(); }

    void set_call_result(std::string hex_result);          // default "0x"
    void set_call_error(int code, std::string message);    // a JSON-RPC error reply
    void set_raw_reply(std::string body);                   // this body verbatim, whatever is asked
    std::vector<EthCall> calls() const;

private:
    HttpReply handle(const RecordedRequest& request);

    mutable std::mutex mutex_;
    std::string result_ = "0x";
    std::optional<std::pair<int, std::string>> error_;
    std::optional<std::string> raw_reply_;
    std::vector<EthCall> calls_;
    std::unique_ptr<FakeServer> server_;
};

}  // namespace test_support
