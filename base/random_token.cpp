/*
 * Reads sixteen bytes from the system's random device and spells them out in hexadecimal.
 */
#include "base/random_token.h"

#include <cstdio>
#include <fstream>

namespace melodane {

Result<std::string> random_token() {
    unsigned char bytes[16];
    std::ifstream source("/dev/urandom", std::ios::binary);
    source.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    // A failed open and a short read both show up here, so unfilled bytes never reach a token.
    if (!source) return Error{"cannot read /dev/urandom"};
    std::string token;
    char hex[3];
    for (unsigned char b : bytes) {
        // The padding keeps the length fixed: 5 gives "05".
        std::snprintf(hex, sizeof hex, "%02x", b);
        token += hex;
    }
    return token;
}

}  // namespace melodane
