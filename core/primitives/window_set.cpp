/*
 * Tracks several aggregation windows at once and reports which of them an event closed. Trades
 * feed the volume, notional and trade-count windows through on_trade, while time windows advance
 * through on_tick alone. Both walk the windows in spec order and return the closed ones as a list.
 */
#include "core/primitives/window_set.hpp"

#include "core/primitives/saturating.hpp"

namespace brackwater {

std::string_view display_name(WindowKind kind) {
    // Indexed by the enumerator's value, so the order must match WindowKind.
    static constexpr std::array<std::string_view, 4> names{"Time", "Volume", "Dollar", "Tick"};
    return names[static_cast<std::size_t>(kind)];
}

void CompletedWindows::push_back(CompletedWindow window) {
    if (size_ < kInline) {
        inline_[size_] = window;
    } else {
        if (size_ == kInline) {
            // The fifth window moves the list to the vector; copying the inline four first keeps
            // begin() to end() one contiguous run.
            spilled_.assign(inline_.begin(), inline_.end());
        }
        spilled_.push_back(window);
    }
    ++size_;
}

std::vector<WindowSpec> default_windows() {
    return {
        {5.0, WindowKind::Time, 0},          {30.0, WindowKind::Time, 1},
        {300.0, WindowKind::Time, 2},        {10.0, WindowKind::Volume, 0},
        {50.0, WindowKind::Volume, 1},       {1'000'000.0, WindowKind::Dollar, 0},
        {100.0, WindowKind::Tick, 0},
    };
}

WindowSet WindowSet::from_specs(std::span<const WindowSpec> specs, std::uint64_t start) {
    WindowSet set;
    set.windows_.reserve(specs.size());
    for (const auto& spec : specs) {
        set.windows_.push_back(Window{0.0, start, spec.threshold, spec.kind, spec.index});
    }
    return set;
}

CompletedWindows WindowSet::on_trade(double size, double price) {
    CompletedWindows completed;
    for (auto& window : windows_) {
        switch (window.kind) {
            case WindowKind::Volume:
            case WindowKind::Dollar:
                window.accumulator += window.kind == WindowKind::Volume ? size : price * size;
                if (window.accumulator >= window.threshold) {
                    completed.push_back({window.kind, window.index});
                    // The excess carries over: at 8 of 10, a trade of 5 closes the window and
                    // leaves 3. A trade of 25 into an empty window closes it once and leaves 15,
                    // so the next trade closes it again.
                    window.accumulator -= window.threshold;
                }
                break;
            case WindowKind::Tick:
                window.accumulator += 1.0;
                if (window.accumulator >= window.threshold) {
                    completed.push_back({window.kind, window.index});
                    window.accumulator = 0.0;
                }
                break;
            case WindowKind::Time:
                break;
        }
    }
    return completed;
}

CompletedWindows WindowSet::on_tick(std::uint64_t now) {
    CompletedWindows completed;
    for (auto& window : windows_) {
        if (window.kind != WindowKind::Time) {
            continue;
        }
        const double elapsed_secs =
            static_cast<double>(saturating_elapsed(now, window.start)) / 1'000'000.0;
        if (window.threshold <= elapsed_secs) {
            completed.push_back({window.kind, window.index});
            // A late tick shifts the schedule: a 5 s window begun at 0 and ticked at 7 s is next
            // due at 12 s.
            window.start = now;
            window.accumulator = 0.0;
        }
    }
    return completed;
}

}  // namespace brackwater
