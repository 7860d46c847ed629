#pragma once
// What the engine start-up reads from the account state: the initial equity and an open
// position in the engine's coin.

#include "core/engine/enums.hpp"
#include "platform/exchange_client/info_types.hpp"
#include "platform/result/result.hpp"

#include <optional>
#include <string_view>

namespace tarnwell::engine_task {

// The larger of the account value (cross margin when above 0, else the margin summary) and
// the withdrawable amount; a value that does not convert counts as 0.
double account_equity(const platform::exchange_client::ClearinghouseState& state);

struct OpenPosition {
    brackwater::Direction direction = brackwater::Direction::Long;
    double entry_price = 0.0;
    double size = 0.0;  // absolute
};

// The first position in exactly `coin`, when it has a non-zero size; none when its size is 0.
// An error when its size is decimal text no double holds, or when a size is held and its entry
// price is missing, no double holds it or it is not above 0: the position is then unknown,
// neither held nor flat.
platform::Result<std::optional<OpenPosition>> open_position(const platform::exchange_client::ClearinghouseState& state,
                                                            std::string_view coin);

// The total of the first "USDC" balance when it is above 0.
std::optional<double> spot_usdc(const platform::exchange_client::SpotClearinghouseState& state);

}  // namespace tarnwell::engine_task
