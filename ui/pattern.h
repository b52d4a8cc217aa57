// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// Byte patterns for a line-quality run: alternating bits (0x55), counting 0..255, and the
// pseudo-random sequences PRBS-7 (x^7 + x^6 + 1) and PRBS-15 (x^15 + x^14 + 1) of ITU-T
// O.150, each started from all ones, taken eight bits to a byte, first bit most significant.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace engine {

enum class Pattern { Alternating, Counting, Prbs7, Prbs15 };

// "0x55", "counting", "prbs7", "prbs15".
std::optional<Pattern> ParsePattern(std::string_view name);

// The first `count` bytes of the pattern.
std::vector<std::uint8_t> PatternBytes(Pattern pattern, std::size_t count);

// Bytes after which the pattern repeats: 1, 256, 127, 32767.
std::size_t PatternPeriod(Pattern pattern);

} // namespace engine
