#pragma once
// The state every command of the page reaches: the store, the latest mid prices and the engine
// slot. One instance for the life of the process.

#include "app/db/database.hpp"
#include "app/state/engine_handle.hpp"
#include "app/state/mid_prices.hpp"
#include "platform/runtime/async_mutex.hpp"

#include <memory>
#include <optional>
#include <utility>

namespace tarnwell {

// An asynchronous mutex around the optional handle of the one engine that may run. Holders
// may wait while holding it (a whole engine start-up); waiters are served in arrival order.
class EngineSlot {
public:
    class Access {
    public:
        std::optional<EngineHandle>& operator*() { return *handle_; }
        std::optional<EngineHandle>* operator->() { return handle_; }

    private:
        friend class EngineSlot;
        Access(platform::runtime::AsyncMutex::Guard guard, std::optional<EngineHandle>& handle)
            : guard_(std::move(guard)), handle_(&handle) {}
        platform::runtime::AsyncMutex::Guard guard_;
        std::optional<EngineHandle>* handle_;
    };

    boost::asio::awaitable<Access> lock() {
        auto guard = co_await mutex_.lock();
        co_return Access(std::move(guard), handle_);
    }

private:
    platform::runtime::AsyncMutex mutex_;
    std::optional<EngineHandle> handle_;
};

struct AppState {
    AppState(std::shared_ptr<db::Database> store_handle, MidPriceReader mid_price_reader)
        : store(std::move(store_handle)), mid_prices(std::move(mid_price_reader)) {}

    std::shared_ptr<db::Database> store;
    MidPriceReader mid_prices;
    EngineSlot engine;
};

}  // namespace tarnwell
