// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "ui/pattern.h"

namespace engine {

namespace {

// A Fibonacci shift register of `bits` with taps at `bits` and `bits - 1`: the new bit is
// the XOR of the two highest, shifted in at the bottom and sent.
std::vector<std::uint8_t> prbs(int bits, std::size_t count)
{
    const std::uint32_t mask = (1u << bits) - 1;
    std::uint32_t state = mask;
    std::vector<std::uint8_t> out;
    out.reserve(count);
    while (out.size() < count) {
        std::uint8_t byte = 0;
        for (int i = 0; i < 8; ++i) {
            const std::uint32_t bit = ((state >> (bits - 1)) ^ (state >> (bits - 2))) & 1u;
            state = ((state << 1) | bit) & mask;
            byte = static_cast<std::uint8_t>((static_cast<std::uint32_t>(byte) << 1) | bit);
        }
        out.push_back(byte);
    }
    return out;
}

} // namespace

std::optional<Pattern> ParsePattern(std::string_view name)
{
    if (name == "0x55")
        return Pattern::Alternating;
    if (name == "counting")
        return Pattern::Counting;
    if (name == "prbs7")
        return Pattern::Prbs7;
    if (name == "prbs15")
        return Pattern::Prbs15;
    return std::nullopt;
}

std::vector<std::uint8_t> PatternBytes(Pattern pattern, std::size_t count)
{
    switch (pattern) {
    case Pattern::Alternating:
        return std::vector<std::uint8_t>(count, 0x55);
    case Pattern::Counting: {
        std::vector<std::uint8_t> out(count);
        for (std::size_t i = 0; i < count; ++i)
            out[i] = static_cast<std::uint8_t>(i);
        return out;
    }
    case Pattern::Prbs7:
        return prbs(7, count);
    case Pattern::Prbs15:
        return prbs(15, count);
    }
    return {};
}

std::size_t PatternPeriod(Pattern pattern)
{
    switch (pattern) {
    case Pattern::Alternating:
        return 1;
    case Pattern::Counting:
        return 256;
    case Pattern::Prbs7:
        return 127;
    case Pattern::Prbs15:
        return 32767;
    }
    return 1;
}

} // namespace engine
