#pragma once
// The command table over a real store in a temporary folder, dispatched on an I/O thread, as
// the shell would call it.

#include "app/commands/command_table.hpp"
#include "app/db/database.hpp"
#include "app/dispatcher/dispatcher.hpp"
#include "app/state/app_state.hpp"
#include "tests/support/io_thread.hpp"
#include "tests/support/store_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace command_tests {

using tarnwell::Json;

struct Answer {
    bool ok = false;
    std::string text;  // JSON text of the result, or the error text

    Json json() const { return Json::parse(text); }
    nlohmann::ordered_json ordered() const { return nlohmann::ordered_json::parse(text); }
};

class CommandFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = tarnwell::db::Database::open(dir_.store_file());
        ASSERT_TRUE(opened) << opened.message();
        auto channel = platform::runtime::make_latest(tarnwell::MidPrices{});
        mid_price_publisher = std::make_unique<tarnwell::MidPricePublisher>(std::move(channel.publisher));
        state = std::make_shared<tarnwell::AppState>(*opened, std::move(channel.reader));
    }

    void TearDown() override {
        dispatcher.reset();
        state.reset();
    }

    // Registers the table; call once per test, after adjusting `context`.
    void register_table(tarnwell::commands::CommandContext context = {}) {
        context.state = state;
        context.executor = io.executor();
        dispatcher = std::make_unique<tarnwell::Dispatcher>(io.executor());
        tarnwell::commands::register_commands(*dispatcher, std::move(context));
    }

    // Sends one call; its answer arrives through the future.
    std::future<Answer> send(const std::string& name, Json args = Json::object()) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        const bool known = dispatcher->invoke(tarnwell::Call{name, std::move(args), true, [promise](tarnwell::Outcome o) {
                                                                 if (o) promise->set_value({true, o.value().text()});
                                                                 else promise->set_value({false, o.message()});
                                                             }});
        if (!known) promise->set_value({false, "Command " + name + " not found"});
        return future;
    }

    // Waits up to `patience` for an answer.
    static Answer answer(std::future<Answer>& future, std::chrono::milliseconds patience = std::chrono::seconds(20)) {
        if (future.wait_for(patience) != std::future_status::ready) return {false, "<no answer>"};
        return future.get();
    }

    // Sends one call and waits for its answer; `answered_inline` tells whether it came before
    // invoke returned.
    Answer call(const std::string& name, Json args = Json::object(), bool* answered_inline = nullptr) {
        auto future = send(name, std::move(args));
        if (answered_inline) *answered_inline = future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        return answer(future);
    }

    test_support::StoreFolder dir_{"tarnwell-commands"};
    test_support::IoThread io;
    std::unique_ptr<tarnwell::MidPricePublisher> mid_price_publisher;
    std::shared_ptr<tarnwell::AppState> state;
    std::unique_ptr<tarnwell::Dispatcher> dispatcher;
};

}  // namespace command_tests
