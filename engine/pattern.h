// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// Byte patterns for a line-quality run: alternating bits (0x55), counting 0..255, and the
// pseudo-random sequences PRBS-7 (x^7 + x^6 + 1) and PRBS-15 (x^15 + x^14 + 1) of ITU-T
// O.150, each started from all ones, taken eight bits to a byte, first bit most significant.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace engine {

enum class Pattern { Alternating, Counting, Prbs7, Prbs15 };

// "0x55", "counting", "prbs7", "prbs15".
std::optional<Pattern> ParsePattern(std::string_view name);

// The pattern's bytes one after the other, from its start, in constant memory (a PRBS needs
// its register, not its output).
class PatternGenerator
{
public:
    explicit PatternGenerator(Pattern pattern) : m_pattern(pattern) { restart(); }
    void restart();
    std::uint8_t next();

private:
    Pattern m_pattern;
    std::uint32_t m_state = 0; // the shift register, or the counter
};

// The first `count` bytes of the pattern.
std::vector<std::uint8_t> PatternBytes(Pattern pattern, std::size_t count);

// Bytes after which the pattern repeats: 1, 256, 127, 32767.
std::size_t PatternPeriod(Pattern pattern);

// The most bytes of a pattern one cycle sends.
inline constexpr std::size_t kMaxPatternCount = 100000000;

// What each cycle of a run sends: a list, shared read-only by every line and run that sends
// it, or `count` bytes of a pattern made as they go. Either costs the same memory for any
// length of a pattern.
class ByteSource
{
public:
    ByteSource() = default;
    ByteSource(std::vector<std::uint8_t> list); // implicit: a list is a source as it is
    ByteSource(std::initializer_list<std::uint8_t> list) : ByteSource(std::vector(list)) { }
    ByteSource(Pattern pattern, std::size_t count);

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    // One cycle's bytes, from the first; next() past size() is not to be called.
    class Walk
    {
    public:
        std::uint8_t next();

    private:
        friend class ByteSource;
        Walk(const ByteSource &source);
        const std::vector<std::uint8_t> *m_list;
        std::optional<PatternGenerator> m_pattern;
        std::size_t m_at = 0;
    };
    Walk walk() const { return Walk(*this); }

private:
    std::shared_ptr<const std::vector<std::uint8_t>> m_list;
    std::optional<Pattern> m_pattern;
    std::size_t m_size = 0;
};

} // namespace engine
