#pragma once
// Helpers that drive coroutine tasks in tests.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <utility>

namespace runtime_test {

// Runs every ready handler of a single-threaded context, then returns: the tasks left are
// suspended on something the test has not done yet.
inline void settle(boost::asio::io_context& io) {
    io.restart();
    io.poll();
}

// Runs `task` on a pool of worker threads and returns its result (or rethrows its exception).
template <typename T>
T run_on_pool(boost::asio::thread_pool& pool, boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(pool, std::move(task), boost::asio::use_future).get();
}

template <typename F>
void spawn(boost::asio::io_context& io, F&& task) {
    boost::asio::co_spawn(io, std::forward<F>(task), boost::asio::detached);
}

}  // namespace runtime_test
