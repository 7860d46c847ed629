#pragma once
// One text frame of the account-state connection read strictly: the envelope and its
// "clearinghouseState" data as an object or an array of their fields in order, a key given
// twice refused, nothing but whitespace after the value, and the account-state record in the
// exchange's full published form.

#include "core/ingestion/events.hpp"
#include "platform/crypto/address.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace brackwater::ingestion {

// Not an envelope, or another channel: a pong, an acknowledgement, an error.
struct FrameIgnored {
    friend bool operator==(const FrameIgnored&, const FrameIgnored&) = default;
};
// An account state without positive equity.
struct NoEquity {
    friend bool operator==(const NoEquity&, const NoEquity&) = default;
};
// A "clearinghouseState" message whose data does not read as an account state.
struct AccountStateInvalid {
    std::string error;
};

using AccountFrame = std::variant<FrameIgnored, NoEquity, AccountStateInvalid, EngineEvent::Equity>;

// Whether the frame read whole into an account state, with equity or without: only that shows
// the account feed working. One that did not read shows no more than the socket up.
inline bool is_account_data(const AccountFrame& frame) {
    return std::holds_alternative<NoEquity>(frame) || std::holds_alternative<EngineEvent::Equity>(frame);
}

// The equity is the cross-margin account value when positive, else the margin account value,
// and never below what is withdrawable; the position is the first one in `coin` (exact bytes).
AccountFrame read_account_frame(std::string_view text, std::string_view coin);

// {"method":"subscribe","subscription":{"type":"clearinghouseState","user":"<EIP-55>"}}, with
// "dex" after "user" for a coin of another DEX ("dex:COIN").
std::string account_subscription_text(const platform::crypto::Address& user, std::string_view coin);

}  // namespace brackwater::ingestion
