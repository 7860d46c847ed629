#include "app/engine_task/account_start.hpp"

#include <cmath>

namespace tarnwell::engine_task {

double account_equity(const platform::exchange_client::ClearinghouseState& state) {
    const double cross = state.cross_margin_summary.account_value.or_zero();
    const double margin = state.margin_summary.account_value.or_zero();
    const double withdrawable = state.withdrawable.or_zero();
    const double base = cross > 0.0 ? cross : margin;
    if (std::isnan(base)) return withdrawable;
    return base > withdrawable ? base : withdrawable;
}

std::optional<OpenPosition> open_position(const platform::exchange_client::ClearinghouseState& state,
                                          std::string_view coin) {
    for (const auto& asset : state.asset_positions) {
        const auto& position = asset.position;
        if (position.coin != coin) continue;
        const double size = position.szi.or_zero();
        if (size == 0.0 || !position.entry_px) return std::nullopt;
        const double entry = position.entry_px->or_zero();
        if (!(entry > 0.0)) return std::nullopt;
        return OpenPosition{size > 0.0 ? brackwater::Direction::Long : brackwater::Direction::Short, entry,
                            std::abs(size)};
    }
    return std::nullopt;
}

std::optional<double> spot_usdc(const platform::exchange_client::SpotClearinghouseState& state) {
    for (const auto& balance : state.balances) {
        if (balance.coin != "USDC") continue;
        const double total = balance.total.or_zero();
        if (total > 0.0) return total;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace tarnwell::engine_task
