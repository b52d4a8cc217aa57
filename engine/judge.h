// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// Judging a run's replies, as data: what each reply should have been, the counts, the reply
// times and the first reply that differed. Nothing here formats or writes; the trace, the
// summaries and the window present what the judge holds.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace engine {

// Reply times of a run in fixed memory, however long the run: exact minimum and maximum,
// quantiles within 1 % (log-spaced buckets from 1 µs to 100 s).
class ReplyStats
{
public:
    void add(long long ns);
    void clear();
    std::uint64_t count() const { return m_count; }
    long long minNs() const { return m_min; }
    long long maxNs() const { return m_max; }
    // The q-quantile (0 < q <= 1), e.g. 0.5 for the median. 0 without samples.
    long long quantileNs(double q) const;
    // Counts of reply times in `bins` log-spaced bins from 1 µs to `topUs` (the last takes all
    // above), for a histogram.
    std::vector<std::uint64_t> histogram(int bins, double topUs) const;

private:
    static constexpr int kBuckets = 1900; // 1.01^1900 * 1 µs > 100 s
    std::vector<std::uint64_t> m_buckets = std::vector<std::uint64_t>(kBuckets + 1, 0);
    std::uint64_t m_count = 0;
    long long m_min = 0;
    long long m_max = 0;
};

// What each byte of the list should get back. Any (the default) takes every reply.
struct Expectation
{
    enum class Kind { Any, Echo, Values };
    Kind kind = Kind::Any;
    // Values: one per byte of the list, or a single one for every byte.
    std::vector<std::uint8_t> values;
};

// The first reply that was not the one expected: the byte's place in the list (from 1) and
// the cycle (from 1).
struct Mismatch
{
    std::uint64_t cycle = 0;
    std::size_t position = 0;
    std::uint8_t expected = 0, received = 0;
};

// Times the line was lost and waited for, and what they cost.
struct Gaps
{
    std::uint64_t count = 0;
    long long totalNs = 0, longestNs = 0; // without the line
    std::uint64_t bytesLost = 0; // bytes in flight when the line went: neither replies nor missing
    std::uint64_t repliesLost = 0; // those of them that had gone out (counted as sent)
};

// Counts and judges the bytes of the runs since the last reset, as the runner reports them.
class Judge
{
public:
    // Replies are judged against `expectation` for a byte list of `listSize` values.
    void setExpectation(Expectation expectation, std::size_t listSize);
    const Expectation &expectation() const { return m_expect; }

    void countSent(std::uint8_t value);
    // A reply to the last byte sent, `waitedNs` after it went: the value it should have been
    // when it was not that (nothing when it was, or when anything goes).
    std::optional<std::uint8_t> judgeReply(std::uint8_t value, long long waitedNs);
    void countMissing() { ++m_missing; }
    void countDamaged() { ++m_damaged; }
    // The line was lost with a byte in flight; `wentOut`: it had been counted as sent (its
    // reply is what was lost), else it never went and its place in the list is passed over.
    void lineLost(bool wentOut);
    void gapEnded(long long ns);
    const Gaps &gaps() const { return m_gaps; }
    // Bytes counted as sent that never left the port (discarded from the driver's queue).
    void dropped(std::uint32_t count);
    void reset();

    // The reply times and counts since the last reset.
    const ReplyStats &replies() const { return m_replies; }
    std::uint64_t sent() const { return m_sent; }
    std::uint64_t missing() const { return m_missing; }
    std::uint64_t damaged() const { return m_damaged; }
    std::uint64_t mismatched() const { return m_mismatched; }
    // Bits that differed in the replies not as expected (XOR, then counted).
    std::uint64_t bitErrors() const { return m_bitErrors; }
    const std::optional<Mismatch> &firstMismatch() const { return m_firstMismatch; }
    // The last reply times, oldest first (at most kRecentReplies), for a strip of them.
    static constexpr std::size_t kRecentReplies = 300;
    std::vector<long long> recentReplyNs() const;
    // Which of those replies were not as expected, in the same order.
    std::vector<bool> recentMismatches() const;

private:
    Expectation m_expect;
    std::size_t m_listSize = 1;
    std::uint64_t m_sent = 0;
    std::uint64_t m_missing = 0;
    std::uint64_t m_damaged = 0;
    ReplyStats m_replies;
    std::uint64_t m_sentIndex = 0; // bytes sent in the run, for their place in the list
    std::uint8_t m_lastValue = 0;
    std::uint64_t m_mismatched = 0;
    std::uint64_t m_bitErrors = 0;
    std::array<long long, kRecentReplies> m_recent{};
    std::array<bool, kRecentReplies> m_recentMismatch{};
    std::size_t m_recentCount = 0; // all ever added; the ring holds the last ones
    std::optional<Mismatch> m_firstMismatch;
    Gaps m_gaps;
};

} // namespace engine
