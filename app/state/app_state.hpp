#pragma once
// The state every command of the page reaches: the store, the latest mid prices and the engine
// slot. One instance for the life of the process.

#include "app/db/database.hpp"
#include "app/state/engine_handle.hpp"
#include "app/state/mid_prices.hpp"
#include "platform/runtime/async_mutex.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tarnwell {

// What the page's reads (status, live snapshot) see of the engine: a copy of the handle's
// fields, taken each time a holder lets go of the slot.
struct EngineView {
    std::string coin;
    std::chrono::steady_clock::time_point started;
    bool signal_only = false;
    platform::runtime::LatestReader<brackwater::EngineSnapshot> snapshots;
};

// An asynchronous mutex around the optional handle of the one engine that may run. Holders
// may wait while holding it (a whole engine start-up, which queries the exchange for seconds);
// waiters are served in arrival order. Reads never queue behind a holder: they take the view
// that the last holder left, so during a start they see the slot as it was before it.
class EngineSlot {
public:
    class Access {
    public:
        Access(Access&& other) noexcept
            : guard_(std::move(other.guard_)), slot_(std::exchange(other.slot_, nullptr)) {}
        Access& operator=(Access&&) = delete;
        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;
        // Published before the guard lets go, so a view is never older than the slot's last holder.
        ~Access() {
            if (slot_) slot_->publish();
        }

        std::optional<EngineHandle>& operator*() { return slot_->handle_; }
        std::optional<EngineHandle>* operator->() { return &slot_->handle_; }

    private:
        friend class EngineSlot;
        Access(platform::runtime::AsyncMutex::Guard guard, EngineSlot& slot) : guard_(std::move(guard)), slot_(&slot) {}
        platform::runtime::AsyncMutex::Guard guard_;
        EngineSlot* slot_;
    };

    boost::asio::awaitable<Access> lock() {
        auto guard = co_await mutex_.lock();
        co_return Access(std::move(guard), *this);
    }

    // The running engine as the slot's last holder left it; nothing when none runs.
    std::optional<EngineView> view() const {
        std::lock_guard lock(view_mutex_);
        return view_;
    }

private:
    void publish() {
        std::optional<EngineView> next;
        if (handle_) next = EngineView{handle_->coin, handle_->started, handle_->signal_only, handle_->snapshots};
        std::lock_guard lock(view_mutex_);
        view_ = std::move(next);
    }

    platform::runtime::AsyncMutex mutex_;
    std::optional<EngineHandle> handle_;
    mutable std::mutex view_mutex_;
    std::optional<EngineView> view_;
};

struct AppState {
    AppState(std::shared_ptr<db::Database> store_handle, MidPriceReader mid_price_reader)
        : store(std::move(store_handle)), mid_prices(std::move(mid_price_reader)) {}

    std::shared_ptr<db::Database> store;
    MidPriceReader mid_prices;
    EngineSlot engine;
};

}  // namespace tarnwell
