/*
 * Tests how calls are routed by name to commands and how their answers come back. Inline commands
 * answer during invoke, while coroutine commands are queued on the io_context and answer only once
 * it is run. The fixture registers one inline command and two coroutines, one of which throws; a
 * counter in the other two commands shows whether a body was entered, and each call's callback
 * stores its outcome and counts the answers.
 */
#include "app/dispatcher/args.hpp"
#include "app/dispatcher/dispatcher.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <optional>
#include <stdexcept>

using namespace tarnwell;

namespace {

struct Answer {
    std::optional<Outcome> outcome;
    int count = 0;
};

// The callback keeps a reference to answer, so the Answer must stay alive until io.run has
// finished.
Call make_call(std::string name, Json args, Answer& answer, bool from_app_origin = true) {
    return Call{std::move(name), std::move(args), from_app_origin, [&answer](Outcome o) {
                    answer.outcome = std::move(o);
                    ++answer.count;
                }};
}

class DispatcherTest : public ::testing::Test {
protected:
    DispatcherTest() : dispatcher(io.get_executor()) {
        // The coroutine reads this from the lambda object, not from its own frame, so the stored
        // lambda must live as long as a run of it.
        dispatcher.add("echo_limit", Command{nullptr, [this](Json args) -> boost::asio::awaitable<Outcome> {
                                                 ++runs;
                                                 auto limit = args::integer64(args, "limit", "echo_limit");
                                                 if (!limit) co_return limit.error();
                                                 co_return Json(*limit);
                                             }});
        dispatcher.add("inline_cmd", Command{[this](const Json&) -> Outcome {
                                                 ++runs;
                                                 return Json(nullptr);
                                             },
                                             nullptr});
        dispatcher.add("throws", Command{nullptr, [](Json) -> boost::asio::awaitable<Outcome> {
                                             throw std::runtime_error("boom");
                                             // Not reached, but co_return is what makes the lambda
                                             // a coroutine; the exception is then raised when it
                                             // is resumed rather than at the call.
                                             co_return Json(nullptr);
                                         }});
    }

    // Declared before the dispatcher, which takes its executor during construction and is
    // destroyed first.
    boost::asio::io_context io;
    Dispatcher dispatcher;
    int runs = 0;
};

TEST_F(DispatcherTest, NamesMatchExactly) {
    Answer answer;
    // Different case, a trailing space, a prefix and the empty name all miss; invoke returns false
    // and the callback is not used.
    for (const char* name : {"Echo_limit", "echo_limit ", "echo", ""}) {
        EXPECT_FALSE(dispatcher.invoke(make_call(name, Json::object(), answer))) << name;
    }
    io.run();
    EXPECT_EQ(answer.count, 0);
    EXPECT_EQ(runs, 0);
}

TEST_F(DispatcherTest, InlineCommandAnswersBeforeReturning) {
    Answer answer;
    EXPECT_TRUE(dispatcher.invoke(make_call("inline_cmd", Json::object(), answer)));
    ASSERT_EQ(answer.count, 1);
    EXPECT_TRUE(answer.outcome->ok());
    EXPECT_EQ(answer.outcome->value().text(), "null");
}

TEST_F(DispatcherTest, TaskCommandAnswersOnTheRunTime) {
    Answer ok;
    Answer bad;
    EXPECT_TRUE(dispatcher.invoke(make_call("echo_limit", Json{{"limit", -1}, {"extra", "ignored"}}, ok)));
    EXPECT_TRUE(dispatcher.invoke(make_call("echo_limit", Json{{"limit", 2.5}}, bad)));
    EXPECT_EQ(ok.count, 0);  // nothing ran yet: the task waits for the run time
    io.run();
    ASSERT_EQ(ok.count, 1);
    EXPECT_EQ(ok.outcome->value().text(), "-1");
    ASSERT_EQ(bad.count, 1);
    EXPECT_EQ(bad.outcome->message(),
              "invalid args `limit` for command `echo_limit`: invalid type: floating point `2.5`, expected i64");
}

TEST_F(DispatcherTest, ForeignOriginIsRefusedAndNothingRuns) {
    Answer inline_answer;
    Answer task_answer;
    // True means the name is known, not that the command ran: the refusal arrives through the
    // callback.
    EXPECT_TRUE(dispatcher.invoke(make_call("inline_cmd", Json::object(), inline_answer, false)));
    EXPECT_TRUE(dispatcher.invoke(make_call("echo_limit", Json{{"limit", 1}}, task_answer, false)));
    io.run();
    EXPECT_EQ(runs, 0);
    ASSERT_EQ(inline_answer.count, 1);
    EXPECT_EQ(inline_answer.outcome->message(), "command inline_cmd refused: not from the application origin");
    ASSERT_EQ(task_answer.count, 1);
    EXPECT_FALSE(task_answer.outcome->ok());
}

TEST_F(DispatcherTest, AThrowingCommandStillAnswersOnce) {
    Answer answer;
    EXPECT_TRUE(dispatcher.invoke(make_call("throws", Json::object(), answer)));
    io.run();
    // Exactly one answer, with the exception's text carried in its message.
    ASSERT_EQ(answer.count, 1);
    EXPECT_EQ(answer.outcome->message(), "command throws failed: boom");
}

}  // namespace
