/*
 * Hashes the bytes in a single OpenSSL call and spells the digest out in hexadecimal.
 */
#include "files/sha256.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace melodane {

std::string sha256_hex(std::string_view bytes) {
    // Large enough for any OpenSSL digest; `length` then says how many bytes count, 32 for
    // SHA-256.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
        1) {
        // Only an allocation failure inside the library gets here.
        throw std::runtime_error("SHA-256 digest failed");
    }
    constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: 0x3A gives "3a".
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

}  // namespace melodane
