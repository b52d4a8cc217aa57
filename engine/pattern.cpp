// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "engine/pattern.h"

namespace engine {

// Supplies the bytes a run sends, either from a stored list or computed one at a time from a small
// register or counter. A name that matches no pattern exactly gives nothing. A source only
// describes the bytes; each walk over it holds its own position or generator, so walks don't
// disturb each other and each begins at the first byte.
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

void PatternGenerator::restart()
{
    switch (m_pattern) {
    case Pattern::Alternating:
    case Pattern::Counting:
        m_state = 0;
        break;
    case Pattern::Prbs7:
        // The register must not start at zero: the XOR of zeros is zero, so it would stay there.
        m_state = (1u << 7) - 1; // all ones
        break;
    case Pattern::Prbs15:
        m_state = (1u << 15) - 1;
        break;
    }
}

std::uint8_t PatternGenerator::next()
{
    // A Fibonacci shift register of `bits` with taps at `bits` and `bits - 1`: the new bit is
    // the XOR of the two highest, shifted in at the bottom and sent.
    const auto prbs = [this](int bits) {
        const std::uint32_t mask = (1u << bits) - 1;
        std::uint32_t byte = 0;
        for (int i = 0; i < 8; ++i) {
            const std::uint32_t bit = ((m_state >> (bits - 1)) ^ (m_state >> (bits - 2))) & 1u;
            // The mask drops the bit shifted out. From 127, PRBS-7 yields 0,0,0,0,0,0,1,0, so its
            // first byte is 0x02.
            m_state = ((m_state << 1) | bit) & mask;
            byte = (byte << 1) | bit;
        }
        return static_cast<std::uint8_t>(byte);
    };
    switch (m_pattern) {
    case Pattern::Alternating:
        return 0x55;
    case Pattern::Counting:
        return static_cast<std::uint8_t>(m_state++ & 0xFFu);
    case Pattern::Prbs7:
        return prbs(7);
    case Pattern::Prbs15:
        return prbs(15);
    }
    return 0;
}

std::vector<std::uint8_t> PatternBytes(Pattern pattern, std::size_t count)
{
    PatternGenerator g(pattern);
    std::vector<std::uint8_t> out(count);
    for (std::uint8_t &b : out)
        b = g.next();
    return out;
}

// PRBS-7 repeats after 127 bits; 8 and 127 share no factor, so bytes realign only after 127 of
// them.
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

// m_size reads m_list, so m_list must stay declared first.
ByteSource::ByteSource(std::vector<std::uint8_t> list)
    : m_list(std::make_shared<const std::vector<std::uint8_t>>(std::move(list)))
    , m_size(m_list->size())
{ }

ByteSource::ByteSource(Pattern pattern, std::size_t count) : m_pattern(pattern), m_size(count) { }

// Borrows the list without sharing ownership: the source's list must outlive the walk.
ByteSource::Walk::Walk(const ByteSource &source) : m_list(source.m_list.get())
{
    if (source.m_pattern)
        m_pattern.emplace(*source.m_pattern);
}

std::uint8_t ByteSource::Walk::next()
{
    if (m_pattern)
        return m_pattern->next();
    // No bounds check here; callers stop at size().
    return (*m_list)[m_at++];
}

} // namespace engine
