/*
 * Treats each request body as a single JSON-RPC call, answers anything but a usable eth_call with
 * an error, and records the rest before replying. The server's thread runs handle while the test
 * thread sets the script, so both take the mutex.
 */
#include "tests/support/fake_rpc_node.hpp"

namespace test_support {
namespace {

using nlohmann::json;

HttpReply rpc_reply(const json& id, const char* key, json value) {
    return {200, json{{"jsonrpc", "2.0"}, {"id", id}, {key, std::move(value)}}.dump()};
}

}  // namespace

FakeRpcNode::FakeRpcNode(Transport transport) {
    server_ = std::make_unique<FakeServer>(transport, [this](const RecordedRequest& request) { return handle(request); });
}

void FakeRpcNode::set_call_result(std::string hex_result) {
    std::lock_guard lock(mutex_);
    result_ = std::move(hex_result);
    // A result set after an error must clear it, because handle prefers the error; a raw reply
    // stays in force.
    error_.reset();
}

void FakeRpcNode::set_call_error(int code, std::string message) {
    std::lock_guard lock(mutex_);
    error_ = std::make_pair(code, std::move(message));
}

void FakeRpcNode::set_raw_reply(std::string body) {
    std::lock_guard lock(mutex_);
    raw_reply_ = std::move(body);
}

std::vector<EthCall> FakeRpcNode::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

HttpReply FakeRpcNode::handle(const RecordedRequest& request) {
    const json body = json::parse(request.body, nullptr, false);
    // Batches land here too, since an array is not an object. The id is null because none could be
    // read.
    if (!body.is_object()) return rpc_reply(nullptr, "error", {{"code", -32700}, {"message", "Parse error"}});
    const json id = body.value("id", json(nullptr));
    if (body.value("method", "") != "eth_call")
        return rpc_reply(id, "error", {{"code", -32601}, {"message", "Method not found"}});
    const json params = body.value("params", json::array());
    if (!params.is_array() || params.empty() || !params[0].is_object())
        return rpc_reply(id, "error", {{"code", -32602}, {"message", "Invalid params"}});
    EthCall call;
    call.to = params[0].value("to", "");
    // "input" wins when both fields are present.
    call.input = params[0].contains("input") ? params[0].value("input", "") : params[0].value("data", "");
    // A missing or non-string block is recorded as "latest".
    call.block = params.size() > 1 && params[1].is_string() ? params[1].get<std::string>() : "latest";
    call.id = id;
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    // Precedence is raw body, then error, then result.
    if (raw_reply_) return {200, *raw_reply_};
    if (error_) return rpc_reply(id, "error", {{"code", error_->first}, {"message", error_->second}});
    return rpc_reply(id, "result", result_);
}

}  // namespace test_support
