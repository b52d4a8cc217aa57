// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "engine/judge.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace engine {

// Counts the time in buckets that each reach 1 % further than the last, so memory stays fixed and
// the relative error small. Negative times count as 0.
void ReplyStats::add(long long ns)
{
    ns = std::max(ns, 0LL);
    m_min = m_count == 0 ? ns : std::min(m_min, ns);
    m_max = m_count == 0 ? ns : std::max(m_max, ns);
    ++m_count;
    const double us = static_cast<double>(ns) / 1000.0;
    // Bucket 0 holds times up to 1 us, and the last one takes everything too long for the others.
    // For 100 us, ln(100) / ln(1.01) is about 462.8, so it lands in bucket 463.
    const int bucket = us <= 1.0 ? 0 : static_cast<int>(std::log(us) / std::log(1.01)) + 1;
    ++m_buckets[static_cast<std::size_t>(std::min(bucket, kBuckets))];
}

void ReplyStats::clear()
{
    std::fill(m_buckets.begin(), m_buckets.end(), 0);
    m_count = 0;
    m_min = m_max = 0;
}

long long ReplyStats::quantileNs(double q) const
{
    if (m_count == 0)
        return 0;
    // The rank of the wanted reply, counted from 1: the median of 5 replies is the third. For `q`
    // of 0 the loop raises the rank to 1, or it would stop at an empty first bucket.
    const auto rank = static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(m_count)));
    std::uint64_t seen = 0;
    for (int b = 0; b <= kBuckets; ++b) {
        seen += m_buckets[static_cast<std::size_t>(b)];
        if (seen >= std::max<std::uint64_t>(rank, 1)) {
            // The middle of the bucket, kept within what was really seen.
            const double us = b == 0 ? 1.0 : std::pow(1.01, b - 0.5);
            // Bucket 463 has its middle at about 99.7 us; if a single reply of 100 us was seen,
            // the limits bring the answer back to exactly 100 us.
            return std::clamp(static_cast<long long>(us * 1000.0), m_min, m_max);
        }
    }
    return m_max;
}

std::vector<std::uint64_t> ReplyStats::histogram(int bins, double topUs) const
{
    std::vector<std::uint64_t> out(static_cast<std::size_t>(std::max(bins, 1)), 0);
    // The bins divide a logarithmic axis from 1 us to `topUs`. The floor of 2 keeps the span above
    // zero, as it is divided by below.
    const double span = std::log(std::max(topUs, 2.0));
    for (int b = 0; b <= kBuckets; ++b) {
        const std::uint64_t n = m_buckets[static_cast<std::size_t>(b)];
        if (n == 0)
            continue;
        const double us = b == 0 ? 1.0 : std::pow(1.01, b - 0.5);
        // With 5 bins up to 10000 us, times near 100 us fall in bin 2, the middle one. Times
        // beyond the top are counted in the last bin.
        const auto at = static_cast<std::size_t>(
            std::clamp(std::log(std::max(us, 1.0)) / span * bins, 0.0, bins - 1.0));
        out[at] += n;
    }
    return out;
}

void Judge::setExpectation(Expectation expectation, std::size_t listSize)
{
    m_expect = std::move(expectation);
    // Never 0, since judgeReply() divides by it.
    m_listSize = std::max<std::size_t>(listSize, 1);
}

void Judge::countSent(std::uint8_t value)
{
    ++m_sent;
    // Kept apart from `m_sent` because dropped() lowers that count, while the place in the list
    // must not move back.
    ++m_sentIndex;
    m_lastValue = value;
}

// Needs countSent() for the byte first. An empty result means either a match or no expectation; a
// value is returned only for a mismatch.
std::optional<std::uint8_t> Judge::judgeReply(std::uint8_t value, long long waitedNs)
{
    m_replies.add(waitedNs);
    m_recent[m_recentCount++ % kRecentReplies] = waitedNs;
    // The reply belongs to the last byte sent: its place in the list says what it should be.
    std::optional<std::uint8_t> expected;
    if (m_expect.kind == Expectation::Kind::Echo)
        expected = m_lastValue;
    else if (m_expect.kind == Expectation::Kind::Values && !m_expect.values.empty()) {
        // With a list of 3, the fifth byte has place (5 - 1) % 3 = 1, the second value.
        const std::size_t place = static_cast<std::size_t>((m_sentIndex - 1) % m_listSize);
        // A single value holds for every place, and a list of values shorter than the places
        // repeats its last one.
        expected = m_expect.values.size() == 1
            ? m_expect.values.front()
            : m_expect.values[std::min(place, m_expect.values.size() - 1)];
    }
    const bool mismatch = expected && *expected != value;
    // The count has already moved on, so 1 is taken off to use the same slot as the reply's time.
    m_recentMismatch[(m_recentCount - 1) % kRecentReplies] = mismatch;
    if (!mismatch)
        return std::nullopt;
    ++m_mismatched;
    // Counts the differing bits: 0x41 against 0x43 is one.
    m_bitErrors
        += static_cast<std::uint64_t>(std::popcount(static_cast<unsigned>(*expected ^ value)));
    // Pass and place are both counted from 1: the fifth byte in a list of 3 is pass 2, place 2.
    if (!m_firstMismatch)
        m_firstMismatch = Mismatch{(m_sentIndex - 1) / m_listSize + 1,
                                   static_cast<std::size_t>((m_sentIndex - 1) % m_listSize) + 1,
                                   *expected, value};
    return expected;
}

void Judge::dropped(std::uint32_t count)
{
    // Limited to what was counted, so the unsigned total cannot wrap.
    m_sent -= std::min<std::uint64_t>(count, m_sent);
}

void Judge::lineLost(bool wentOut)
{
    ++m_gaps.count;
    ++m_gaps.bytesLost;
    if (wentOut)
        ++m_gaps.repliesLost;
    else
        ++m_sentIndex;
}

void Judge::gapEnded(long long ns)
{
    m_gaps.totalNs += ns;
    m_gaps.longestNs = std::max(m_gaps.longestNs, ns);
}

// The expectation and the list size stay. The recent rings need no clearing, as a count of 0 hides
// their contents.
void Judge::reset()
{
    m_gaps = {};
    m_sent = m_missing = m_damaged = m_sentIndex = m_mismatched = m_bitErrors = 0;
    m_firstMismatch.reset();
    m_recentCount = 0;
    m_replies.clear();
}

// Oldest first, and at most the ring's length. Entry i belongs to the same reply as entry i of
// recentMismatches().
std::vector<long long> Judge::recentReplyNs() const
{
    const std::size_t n = std::min(m_recentCount, kRecentReplies);
    std::vector<long long> out;
    out.reserve(n);
    for (std::size_t i = m_recentCount - n; i < m_recentCount; ++i)
        out.push_back(m_recent[i % kRecentReplies]);
    return out;
}

std::vector<bool> Judge::recentMismatches() const
{
    const std::size_t n = std::min(m_recentCount, kRecentReplies);
    std::vector<bool> out;
    out.reserve(n);
    for (std::size_t i = m_recentCount - n; i < m_recentCount; ++i)
        out.push_back(m_recentMismatch[i % kRecentReplies]);
    return out;
}

} // namespace engine
