#pragma once
// Aggregation windows that close after a time span, a traded volume, a traded notional or a
// number of trades.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace brackwater {

enum class WindowKind : std::uint8_t { Time = 0, Volume = 1, Dollar = 2, Tick = 3 };

// "Time", "Volume", "Dollar", "Tick".
std::string_view display_name(WindowKind kind);

// threshold: seconds (Time), base-asset volume (Volume), notional (Dollar) or trades (Tick).
// index tells windows of one kind apart.
struct WindowSpec {
    double threshold = 0.0;
    WindowKind kind = WindowKind::Time;
    std::uint8_t index = 0;
};

struct Window {
    double accumulator = 0.0;  // volume, notional or trades since the window last closed
    std::uint64_t start = 0;   // time the window last closed
    double threshold = 0.0;
    WindowKind kind = WindowKind::Time;
    std::uint8_t index = 0;
};

struct CompletedWindow {
    WindowKind kind = WindowKind::Time;
    std::uint8_t index = 0;
    friend bool operator==(const CompletedWindow&, const CompletedWindow&) = default;
};

// The windows one operation completed, in window order; the first 4 need no heap.
class CompletedWindows {
public:
    static constexpr std::size_t kInline = 4;

    void push_back(CompletedWindow window);
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const CompletedWindow& operator[](std::size_t i) const {
        return size_ <= kInline ? inline_[i] : spilled_[i];
    }
    const CompletedWindow* begin() const { return size_ <= kInline ? inline_.data() : spilled_.data(); }
    const CompletedWindow* end() const { return begin() + size_; }

private:
    std::array<CompletedWindow, kInline> inline_{};
    std::vector<CompletedWindow> spilled_;
    std::size_t size_ = 0;
};

// The engine's seven windows: 5 s, 30 s, 300 s; 10 and 50 units; 1,000,000 notional; 100 trades.
std::vector<WindowSpec> default_windows();

class WindowSet {
public:
    // One window per spec, in order, each starting at `start` with an empty accumulator.
    static WindowSet from_specs(std::span<const WindowSpec> specs, std::uint64_t start);
    static WindowSet from_specs(std::initializer_list<WindowSpec> specs, std::uint64_t start) {
        return from_specs(std::span<const WindowSpec>(specs.begin(), specs.size()), start);
    }

    // Volume, Dollar and Tick windows gather the trade; each reports at most once per trade.
    CompletedWindows on_trade(double size, double price);
    // Time windows whose span has passed report and restart at `now`.
    CompletedWindows on_tick(std::uint64_t now);

    const std::vector<Window>& windows() const { return windows_; }

private:
    std::vector<Window> windows_;
};

}  // namespace brackwater
