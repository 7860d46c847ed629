#pragma once
// The wrapping key in the desktop's Secret Service (a session keyring reached over D-Bus).

#include "platform/protect/secret_bytes.hpp"
#include "platform/result/result.hpp"

#include <optional>

namespace platform::protect {

enum class KeyringAccess { LookUpOnly, CreateWhenMissing };

// None when no session keyring answers (or, looking up only, it holds no key); else the
// stored key, created on first use when asked to.
std::optional<Result<SecretBytes>> keyring_wrapping_key(KeyringAccess access);

}  // namespace platform::protect
