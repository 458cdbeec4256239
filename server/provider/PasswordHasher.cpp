/*
 * Hashes and checks passwords with libsodium. Both paths start the library first and then share
 * one set of slots, which bounds the memory in use at a time.
 */
#include "server/provider/PasswordHasher.h"

#include "server/crypto/Crypto.h"

#include <sodium.h>

#include <cstdlib>
#include <cstdio>
#include <semaphore>

namespace inkslate::server {

namespace {

// With memLimit at 64 MiB, four hashes at once take about 256 MiB; further callers block until a
// slot is free.
constexpr std::ptrdiff_t concurrentChecks = 4;

void initialise() {
    static const bool ready = [] {
        if (sodium_init() < 0) {
            std::fputs("inkslate-sync-server: libsodium cannot start\n", stderr);
            std::abort();
        }
        return true;
    }();
    (void)ready;
}

std::counting_semaphore<concurrentChecks>& checkSlots() {
    static std::counting_semaphore<concurrentChecks> slots(concurrentChecks);
    return slots;
}

}  // namespace

std::expected<std::string, std::string> PasswordHasher::hash(std::string_view password) {
    initialise();
    char text[crypto_pwhash_STRBYTES];
    checkSlots().acquire();
    const int result = crypto_pwhash_str(text, password.data(), password.size(), opsLimit, memLimit);
    checkSlots().release();
    if (result != 0) return std::unexpected("not enough memory to hash the password");
    return std::string(text);
}

bool PasswordHasher::verify(const std::string& hash, std::string_view password) {
    initialise();
    // A hash libsodium made fits in crypto_pwhash_STRBYTES with its final zero, so a longer text
    // is refused before it takes a slot.
    if (hash.size() >= crypto_pwhash_STRBYTES) return false;
    checkSlots().acquire();
    const bool matches = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
    checkSlots().release();
    return matches;
}

const std::string& PasswordHasher::dummyHash() {
    // Hashed once per process, on the first call; threads arriving meanwhile wait for it.
    static const std::string dummy = [] {
        auto made = hash(crypto::randomHex(32));
        if (!made) {
            std::fputs("inkslate-sync-server: cannot hash a password\n", stderr);
            std::abort();
        }
        return *made;
    }();
    return dummy;
}

}  // namespace inkslate::server
