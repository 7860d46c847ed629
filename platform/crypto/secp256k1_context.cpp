/*
 * Supplies one process-wide libsecp256k1 context, kernel randomness and memory wiping. The context
 * uses the other two helpers when it is first requested, to draw its blinding seed and then erase
 * it.
 */
#include "platform/crypto/secp256k1_context.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace platform::crypto::detail {

bool os_random(unsigned char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // getrandom may return fewer bytes than asked, so done advances until size is reached.
        const ssize_t got = getrandom(out + done, size - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

void secure_wipe(void* data, std::size_t size) { explicit_bzero(data, size); }

const secp256k1_context* secp_context() {
    // Initialisation of a local static runs once even when threads race here, so randomising ends
    // before a caller sees the context.
    static const secp256k1_context* const context = [] {
        secp256k1_context* created = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
        // Blinding only hardens against side channels; signing stays correct without it.
        std::array<unsigned char, 32> seed{};
        if (os_random(seed.data(), seed.size())) {
            const int randomized = secp256k1_context_randomize(created, seed.data());
            (void)randomized;
        }
        secure_wipe(seed.data(), seed.size());
        return created;
    }();
    return context;
}

}  // namespace platform::crypto::detail
