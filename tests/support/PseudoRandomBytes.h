#pragma once
// Reproducible bytes that look random (xorshift32): no two positions are likely to agree by
// chance, and the same seed gives the same bytes on every run, so outputs built from them can be
// pinned.

#include <cstddef>
#include <cstdint>
#include <string>

inline std::string PseudoRandomBytes(std::size_t size, std::uint32_t seed = 88172645u) {
    std::string out(size, '\0');
    std::uint32_t x = seed;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xFF);
    }
    return out;
}
