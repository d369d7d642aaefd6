// Hex text helpers for the crypto tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Reads two characters per byte, the first as the high nibble; characters other than hex digits
// are not checked.
inline std::vector<uint8_t> FromHex(const std::string& text)
{
    std::vector<uint8_t> out;
    // OR-ing 0x20 lowers 'A'..'F' to 'a'..'f', so both cases map to 10..15.
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    // An odd trailing character is dropped: "abc" gives the single byte 0xab.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(uint8_t(nibble(text[i]) << 4 | nibble(text[i + 1])));
    return out;
}

inline std::string ToHex(const uint8_t* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; i++) {
        // High nibble first, in lowercase: 0x3C becomes "3c".
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

inline std::string ToHex(const std::vector<uint8_t>& data) { return ToHex(data.data(), data.size()); }
