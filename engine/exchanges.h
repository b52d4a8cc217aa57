// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// Every exchange of a run, a row per byte sent: when it went out, what came back and how
// long it took, and how it was judged. The newest rows are kept in fixed memory (a ring), so
// a run of any length costs the same; the rows that fell off are counted.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace engine {

// How a value is written: as the trace has always shown it (decimal and hex), or one of them,
// or as ASCII (printable characters as they are, control characters by name, the rest '.').
enum class ByteFormat { Both, Hex, Dec, Ascii };

// "0x41", "65", "A", "65 0x41"; a control character as its name ("NUL", "LF", "DEL"), a
// space as "SP", a byte above 0x7F as "."
std::string ByteText(std::uint8_t value, ByteFormat format);
// The same into `out` (at least 16 chars), without an allocation: for a trace line per byte.
const char *ByteText(std::uint8_t value, ByteFormat format, char *out);
// The format named "hex", "dec" or "ascii" (as --format takes it); nothing for another name.
std::optional<ByteFormat> ByteFormatNamed(const std::string &name);

struct Exchange
{
    // What became of the byte's reply.
    enum class Reply : std::uint8_t {
        Waiting, // the run is still waiting for it
        NotAwaited, // a mode that reads no replies
        Came,
        Missing, // none within the wait
        Damaged, // came with a parity or framing error, or as a BREAK
        Lost, // the line was lost with the byte on its way: neither a reply nor a missing one
        Stopped, // the run ended (Stop, its time) while waiting for it
    };
    // How the reply was judged against what the run expects.
    enum class Verdict : std::uint8_t {
        NotJudged, // no expectation, or no reply to judge yet
        AsExpected,
        NotAsExpected,
        Missing,
        Damaged,
        Lost,
    };

    std::uint64_t number = 0; // the byte's place in the run, from 1
    std::int64_t wallNs = 0; // when it went out: the wall clock, ns since the epoch
    std::int64_t replyNs = -1; // how long its reply took; -1 without one
    std::uint8_t sent = 0;
    std::uint8_t reply = 0; // the value that came (damaged too)
    std::uint8_t expected = 0; // what should have come, where judged
    bool judged = false; // an expectation was set and the reply was held against it
    bool brk = false; // the damage was a BREAK
    Reply outcome = Reply::Waiting;

    Verdict verdict() const;
    // A row a user looking for trouble wants to see: not as expected, missing, damaged, lost.
    bool problem() const;
};

// A verdict in words, as the view and a saved file have it ("as expected", "missing"...);
// empty for NotJudged.
const char *VerdictText(Exchange::Verdict verdict);

class ExchangeLog
{
public:
    static constexpr std::size_t kKept = 10000;
    explicit ExchangeLog(std::size_t capacity = kKept);

    // A new run: no rows, none dropped. `awaitsReplies`: whether its mode reads replies;
    // `judged`: whether replies are held against an expectation.
    void reset(bool awaitsReplies, bool judged);

    void sent(std::uint8_t value, const timespec &monotonic);
    // The reply to the newest byte; `expected` what it should have been where judged.
    void replied(std::uint8_t value, long long waitedNs, std::optional<std::uint8_t> expected);
    void missed();
    void damaged(std::uint8_t value, bool brk);
    // The line went with the newest byte on its way (`wentOut`) or before it left.
    void lost(bool wentOut);
    // The run ended: a reply still awaited will not be.
    void ended();

    // Rows ever made in this run, and how many of them fell off the front.
    std::uint64_t total() const { return m_total; }
    std::uint64_t dropped() const { return m_total > m_rows.size() ? m_total - m_rows.size() : 0; }
    std::size_t kept() const { return m_size; }
    std::size_t capacity() const { return m_rows.size(); }

    // The kept rows numbered from `first` on (older ones are gone), oldest first, appended
    // to `out`.
    void copyFrom(std::uint64_t first, std::vector<Exchange> &out) const;

private:
    Exchange *newest();

    std::vector<Exchange> m_rows; // the ring, allocated once
    std::size_t m_head = 0; // where the next row goes
    std::size_t m_size = 0;
    std::uint64_t m_total = 0;
    bool m_awaits = true;
    bool m_judged = false;
    long long m_wallOffsetNs; // realtime minus monotonic, read at the run's start
};

// The kept rows as CSV: a header, then a row per exchange with the time in ISO 8601 (local
// time with its offset), the values in decimal and hex, the reply time in ms and the
// verdict; field names as the JSON trace has them where it has one.
std::string CsvHeader();
std::string CsvRow(const Exchange &row);

} // namespace engine
