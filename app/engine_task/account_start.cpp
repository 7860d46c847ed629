/*
 * Derives starting figures from an exchange account's state: its equity, the open position in one
 * coin and its spot USDC. The three functions share no state. Position numbers that cannot be read
 * are returned as errors, while the balances are read through or_zero and yield no error.
 */
#include "app/engine_task/account_start.hpp"

#include "platform/text/float_text.hpp"

#include <cmath>

namespace tarnwell::engine_task {

double account_equity(const platform::exchange_client::ClearinghouseState& state) {
    const double cross = state.cross_margin_summary.account_value.or_zero();
    const double margin = state.margin_summary.account_value.or_zero();
    const double withdrawable = state.withdrawable.or_zero();
    // With cross 0, margin 500 and withdrawable 620, base is 500 and the result is 620. A NaN
    // cross value fails this test too and gives way to margin.
    const double base = cross > 0.0 ? cross : margin;
    if (std::isnan(base)) return withdrawable;
    return base > withdrawable ? base : withdrawable;
}

platform::Result<std::optional<OpenPosition>> open_position(const platform::exchange_client::ClearinghouseState& state,
                                                            std::string_view coin) {
    for (const auto& asset : state.asset_positions) {
        const auto& position = asset.position;
        if (position.coin != coin) continue;
        const auto size = platform::text::read_decimal(position.szi.text);
        if (!size) return platform::Error{"position size " + size.message()};
        // Tested before the entry price, so a flat position without one counts as no position and
        // not as an error.
        if (*size == 0.0) return std::optional<OpenPosition>{};
        if (!position.entry_px) return platform::Error{"entry price missing"};
        const auto entry = platform::text::read_decimal(position.entry_px->text);
        if (!entry) return platform::Error{"entry price " + entry.message()};
        // Written as a negation so that NaN is refused too; a test for <= 0 would let it through.
        if (!(*entry > 0.0)) return platform::Error{"entry price not above 0: " + position.entry_px->text};
        // The sign becomes the direction and the size is kept positive: -2.5 is Short with size
        // 2.5.
        return std::optional<OpenPosition>{OpenPosition{
            *size > 0.0 ? brackwater::Direction::Long : brackwater::Direction::Short, *entry, std::abs(*size)}};
    }
    return std::optional<OpenPosition>{};
}

std::optional<double> spot_usdc(const platform::exchange_client::SpotClearinghouseState& state) {
    for (const auto& balance : state.balances) {
        if (balance.coin != "USDC") continue;
        const double total = balance.total.or_zero();
        // The first USDC entry decides. A total of 0, below 0 or NaN gives none.
        if (total > 0.0) return total;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace tarnwell::engine_task
