/*
 * Keeps two waiting lines under one mutex: a bounded queue for events that must each arrive, and a
 * map with the latest payload per name. post fills them and tells its caller whether to wake the
 * deliverer, which calls woken, then take until it is empty, and ran for each finished event.
 */
#include "platform/shell/event_outbox.hpp"

#include "platform/log/log.hpp"

#include <string_view>
#include <utility>

namespace platform::shell {
namespace {

constexpr std::string_view log_target = "platform::shell";

}  // namespace

bool EventOutbox::post(std::string event, std::string payload_json, EventDelivery delivery) {
    std::unique_lock lock(mutex_);
    if (delivery == EventDelivery::Newest) {
        newest_.insert_or_assign(std::move(event), std::move(payload_json));
    } else if (each_.size() >= kMaxWaiting) {
        const bool first = !overflowing_;
        overflowing_ = true;
        // Unlock before logging, so that other threads need not wait for the log.
        lock.unlock();
        if (first) {
            log::warn(log_target, "the page is not keeping up: events dropped",
                      {{"event", event}, {"waiting", std::to_string(kMaxWaiting)}});
        }
        return false;
    } else {
        each_.push_back(PageEvent{std::move(event), std::move(payload_json), delivery});
    }
    return !std::exchange(wake_pending_, true);
}

void EventOutbox::woken() {
    std::lock_guard lock(mutex_);
    // Cleared before the draining starts, so an event posted during it asks for a new wake-up.
    wake_pending_ = false;
}

std::optional<PageEvent> EventOutbox::take() {
    std::lock_guard lock(mutex_);
    if (!each_.empty() && each_running_ < kMaxRunning) {
        PageEvent next = std::move(each_.front());
        each_.pop_front();
        if (each_.empty()) overflowing_ = false;
        next.page = page_;
        ++each_running_;
        return next;
    }
    for (auto it = newest_.begin(); it != newest_.end(); ++it) {
        // One script per name at a time; the newer value stays in the map until ran frees the
        // name.
        if (newest_running_.contains(it->first)) continue;
        PageEvent next{it->first, std::move(it->second), EventDelivery::Newest, page_};
        newest_.erase(it);
        newest_running_.insert(next.event);
        return next;
    }
    return std::nullopt;
}

void EventOutbox::ran(const PageEvent& event) {
    std::lock_guard lock(mutex_);
    // A late completion from an earlier document must not free a slot that the current one uses.
    if (event.page != page_) return;
    if (event.delivery == EventDelivery::Newest) {
        newest_running_.erase(event.event);
    } else if (each_running_ > 0) {
        --each_running_;
    }
}

void EventOutbox::page_replaced() {
    std::lock_guard lock(mutex_);
    ++page_;
    each_.clear();
    newest_.clear();
    newest_running_.clear();
    each_running_ = 0;
    overflowing_ = false;
}

std::size_t EventOutbox::waiting() const {
    std::lock_guard lock(mutex_);
    return each_.size() + newest_.size();
}

}  // namespace platform::shell
