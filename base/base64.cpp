/*
 * Converts between bytes and base64 text. Encoding packs three bytes into a 24-bit number and cuts
 * it into four 6-bit indexes into the alphabet. Decoding checks the symbols and the length first,
 * so that its second loop can look values up without meeting a -1. The lookup table is worked out
 * at compile time from the same alphabet that the encoder uses.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace melodane {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_values() {
    std::array<int8_t, 256> values{};
    // -1 marks a byte outside the alphabet; zero would not do, as it is the value of `A`.
    values.fill(-1);
    for (int i = 0; i < 64; ++i)
        values[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    return values;
}
constexpr auto kValues = make_values();

std::string invalid_symbol(uint8_t byte, size_t offset) {
    return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t n = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16 |
                           static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8 |
                           static_cast<uint8_t>(bytes[i + 2]);
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += kAlphabet[n >> 6 & 63];
        out += kAlphabet[n & 63];
    }
    // One byte left gives two symbols and `==`, two give three symbols and `=`. "M" is 77, and 77
    // << 16 has 19 and 16 as its top two groups, hence "TQ==".
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t n = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
        if (rest == 2) n |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += rest == 2 ? kAlphabet[n >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

Result<std::string> base64_decode(std::string_view text) {
    // Only a run of "=" at the very end is padding; one anywhere else fails as a symbol below.
    size_t padding = 0;
    if (text.ends_with("==")) {
        padding = 2;
    } else if (text.ends_with('=')) {
        padding = 1;
    }
    const size_t symbols = text.size() - padding;
    for (size_t i = 0; i < symbols; ++i) {
        if (kValues[static_cast<uint8_t>(text[i])] < 0) {
            if (text[i] == '=') return Error{"Invalid padding"};
            return Error{invalid_symbol(static_cast<uint8_t>(text[i]), i)};
        }
    }
    if (text.size() % 4 != 0) {
        // Five symbols, as in "QUJDR", leave one over, whose 6 bits cannot make a byte, so no
        // padding could complete the text. Other wrong lengths are put down to the padding.
        return Error{symbols % 4 == 1 ? "Invalid input length" : "Invalid padding"};
    }
    std::string out;
    out.reserve(symbols / 4 * 3 + 2);
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < symbols; ++i) {
        // Bits already written out may be shifted off the top, since at most 12 bits are waiting
        // at any time.
        acc = acc << 6 | static_cast<uint32_t>(kValues[static_cast<uint8_t>(text[i])]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(acc >> bits & 0xFF);
        }
    }
    // The bits left over after the last whole byte carry no data and must be zero.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        // Leftover bits mean that a symbol was read, so this cannot wrap below zero. "TR==" fails
        // here: `R` is 17, and its low four bits are 0001.
        const size_t last = symbols - 1;
        return Error{"Invalid last symbol " + std::to_string(static_cast<uint8_t>(text[last])) +
                     ", offset " + std::to_string(last) + "."};
    }
    return out;
}

}  // namespace melodane
