#pragma once
// The one libsecp256k1 context of the process (internal to platform_crypto).

#include <cstddef>

#include <secp256k1.h>

namespace platform::crypto::detail {

// Created and blinded with fresh randomness on first use; read-only afterwards, so
// any thread may sign or recover with it.
const secp256k1_context* secp_context();

// Fills `out` from the operating system's CSPRNG; false if it is unavailable.
bool os_random(unsigned char* out, std::size_t size);

// Wipes memory in a way the optimizer may not drop.
void secure_wipe(void* data, std::size_t size);

}  // namespace platform::crypto::detail
