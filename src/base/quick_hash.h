#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

// A fast 64-bit hash of bytes for tables and change marks kept in memory (never stored, never a secret):
// sixteen bytes per multiply, where std::hash takes eight. Millions of texts pass here on every long search.
inline std::uint64_t quick_hash(std::string_view bytes)
{
    constexpr std::uint64_t k0 = 0xa0761d6478bd642full;
    constexpr std::uint64_t k1 = 0xe7037ed1a0b428dbull;
    constexpr std::uint64_t k2 = 0x8ebc6af09c88c6e3ull;
    const auto mix = [](std::uint64_t a, std::uint64_t b) {
        const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
        return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
    };
    const auto word = [](const char* at) {
        std::uint64_t value;
        std::memcpy(&value, at, sizeof value);
        return value;
    };
    const char* at = bytes.data();
    std::size_t left = bytes.size();
    std::uint64_t hash = mix(left ^ k0, k1);
    for (; left > 16; at += 16, left -= 16)
        hash = mix(word(at) ^ k1, word(at + 8) ^ hash);
    // The last one to sixteen bytes, read as two words that may overlap.
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    if (left >= 8) {
        first = word(at);
        second = word(at + left - 8);
    } else if (left >= 4) {
        std::uint32_t a;
        std::uint32_t b;
        std::memcpy(&a, at, 4);
        std::memcpy(&b, at + left - 4, 4);
        first = a;
        second = b;
    } else if (left > 0) {
        first = static_cast<std::uint64_t>(static_cast<unsigned char>(at[0])) << 16
            | static_cast<std::uint64_t>(static_cast<unsigned char>(at[left / 2])) << 8
            | static_cast<unsigned char>(at[left - 1]);
    }
    return mix(first ^ k2 ^ hash, second ^ k0 ^ bytes.size());
}
