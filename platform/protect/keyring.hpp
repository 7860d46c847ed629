#pragma once
// The wrapping key in the desktop's Secret Service (a session keyring reached over D-Bus).

#include "platform/protect/secret_bytes.hpp"
#include "platform/result/result.hpp"

#include <optional>

namespace platform::protect {

// None when no session keyring answers; else the stored key, created on first use.
std::optional<Result<SecretBytes>> keyring_wrapping_key();

}  // namespace platform::protect
