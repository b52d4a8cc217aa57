// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "engine/exchanges.h"

#include <array>
#include <cstdio>

namespace engine {

namespace {

// The names of the control characters, as ASCII has them.
constexpr std::array<const char *, 32> kControlNames{
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

// The amount to add to a monotonic time to get wall time. The nanosecond parts may differ either
// way: 100.2 s real and 40.7 s monotonic give 60 s minus 0.5 s, so 59.5 s.
long long nowOffsetNs()
{
    timespec real{}, mono{};
    ::clock_gettime(CLOCK_REALTIME, &real);
    ::clock_gettime(CLOCK_MONOTONIC, &mono);
    return (static_cast<long long>(real.tv_sec) - mono.tv_sec) * 1000000000LL
        + (real.tv_nsec - mono.tv_nsec);
}

} // namespace

// The result is either `out` or a constant string, so callers must use the returned pointer and
// not read `out`: for names such as "LF" the buffer is left untouched.
const char *ByteText(std::uint8_t value, ByteFormat format, char *out)
{
    constexpr std::size_t kSize = 16;
    switch (format) {
    case ByteFormat::Hex:
        std::snprintf(out, kSize, "0x%02X", value);
        return out;
    case ByteFormat::Dec:
        std::snprintf(out, kSize, "%u", value);
        return out;
    case ByteFormat::Ascii:
        // The value is the index into the table: 0x0A is 10, which is "LF".
        if (value < kControlNames.size())
            return kControlNames[value];
        if (value == 0x20)
            return "SP";
        if (value == 0x7F)
            return "DEL";
        if (value > 0x7F)
            return ".";
        // Only 0x21 to 0x7E get this far, all of them printable.
        out[0] = static_cast<char>(value);
        out[1] = '\0';
        return out;
    case ByteFormat::Both:
        break;
    }
    // The decimal is padded to three places so that lines stay aligned: 65 gives " 65 0x41", with
    // a leading space.
    std::snprintf(out, kSize, "%3u 0x%02X", value, value);
    return out;
}

// The text is copied into the string before the local buffer goes out of scope.
std::string ByteText(std::uint8_t value, ByteFormat format)
{
    char text[16];
    return ByteText(value, format, text);
}

// The match is exact and in lower case. ByteFormat::Both has no name here, so it cannot be chosen
// this way.
std::optional<ByteFormat> ByteFormatNamed(const std::string &name)
{
    if (name == "hex")
        return ByteFormat::Hex;
    if (name == "dec")
        return ByteFormat::Dec;
    if (name == "ascii")
        return ByteFormat::Ascii;
    return std::nullopt;
}

// Worked out from the row each time and not stored, so it follows the row as its outcome changes.
// A reply that came is compared only when `judged` is set; waiting, stopped and not awaited all
// give NotJudged.
Exchange::Verdict Exchange::verdict() const
{
    switch (outcome) {
    case Reply::Missing:
        return Verdict::Missing;
    case Reply::Damaged:
        return Verdict::Damaged;
    case Reply::Lost:
        return Verdict::Lost;
    case Reply::Came:
        if (judged)
            return reply == expected ? Verdict::AsExpected : Verdict::NotAsExpected;
        break;
    case Reply::Waiting:
    case Reply::NotAwaited:
    case Reply::Stopped:
        break;
    }
    return Verdict::NotJudged;
}

bool Exchange::problem() const
{
    const Verdict v = verdict();
    return v != Verdict::NotJudged && v != Verdict::AsExpected;
}

const char *VerdictText(Exchange::Verdict verdict)
{
    switch (verdict) {
    case Exchange::Verdict::AsExpected:
        return "as expected";
    case Exchange::Verdict::NotAsExpected:
        return "not as expected";
    case Exchange::Verdict::Missing:
        return "missing";
    case Exchange::Verdict::Damaged:
        return "damaged";
    case Exchange::Verdict::Lost:
        return "lost with the line";
    case Exchange::Verdict::NotJudged:
        break;
    }
    return "";
}

// At least one row is kept, because the ring's index arithmetic divides by the number of rows.
ExchangeLog::ExchangeLog(std::size_t capacity)
    : m_rows(capacity > 0 ? capacity : 1), m_wallOffsetNs(nowOffsetNs())
{ }

void ExchangeLog::reset(bool awaitsReplies, bool judged)
{
    // The old rows stay in memory but are out of reach with a size of 0, and sent() clears each
    // slot before using it again.
    m_head = m_size = 0;
    m_total = 0;
    m_awaits = awaitsReplies;
    m_judged = judged;
    // Read once a run, so the rows are apart exactly as the bytes went out.
    m_wallOffsetNs = nowOffsetNs();
}

// The row of the last byte sent, or null before the first. The ring's length is added before 1 is
// taken away, so the unsigned index cannot go below zero: with the head at 0 in a ring of 10000,
// the newest row is at 9999.
Exchange *ExchangeLog::newest()
{
    if (m_size == 0)
        return nullptr;
    return &m_rows[(m_head + m_rows.size() - 1) % m_rows.size()];
}

// Opens the row that replied(), missed(), damaged(), lost() and ended() later settle, so it has to
// be called before them for each byte. In a full ring it overwrites the oldest row: with a
// capacity of 3, the fourth byte takes the slot of row 1.
void ExchangeLog::sent(std::uint8_t value, const timespec &monotonic)
{
    Exchange &row = m_rows[m_head];
    // Clears what the slot held from an older byte, above all its reply time, which must be -1
    // until a reply comes.
    row = Exchange{};
    row.number = ++m_total;
    row.wallNs = static_cast<long long>(monotonic.tv_sec) * 1000000000LL + monotonic.tv_nsec
        + m_wallOffsetNs;
    row.sent = value;
    row.outcome = m_awaits ? Exchange::Reply::Waiting : Exchange::Reply::NotAwaited;
    m_head = (m_head + 1) % m_rows.size();
    if (m_size < m_rows.size())
        ++m_size;
}

void ExchangeLog::replied(std::uint8_t value, long long waitedNs,
                          std::optional<std::uint8_t> expected)
{
    Exchange *row = newest();
    // Only a waiting row can be settled, so the first outcome stands and a second or late reply
    // changes nothing.
    if (!row || row->outcome != Exchange::Reply::Waiting)
        return; // a byte nobody waited for is not this table's
    row->outcome = Exchange::Reply::Came;
    row->reply = value;
    row->replyNs = waitedNs;
    row->judged = m_judged;
    // The judge names the expected value only when it differs: otherwise it is the reply.
    row->expected = expected ? *expected : value;
}

void ExchangeLog::missed()
{
    if (Exchange *row = newest(); row && row->outcome == Exchange::Reply::Waiting)
        row->outcome = Exchange::Reply::Missing;
}

// Keeps the damaged value but sets no reply time, so `replyNs` stays -1.
void ExchangeLog::damaged(std::uint8_t value, bool brk)
{
    if (Exchange *row = newest(); row && row->outcome == Exchange::Reply::Waiting) {
        row->outcome = Exchange::Reply::Damaged;
        row->reply = value;
        row->brk = brk;
    }
}

// With `wentOut` false no row is changed.
void ExchangeLog::lost(bool wentOut)
{
    if (Exchange *row = newest(); wentOut && row && row->outcome == Exchange::Reply::Waiting)
        row->outcome = Exchange::Reply::Lost;
}

void ExchangeLog::ended()
{
    if (Exchange *row = newest(); row && row->outcome == Exchange::Reply::Waiting)
        row->outcome = Exchange::Reply::Stopped;
}

// `first` is raised to the oldest row kept: with 12 rows made and 10 kept, that is row 3. A
// `first` above the total copies nothing, and neither does an empty log.
void ExchangeLog::copyFrom(std::uint64_t first, std::vector<Exchange> &out) const
{
    const std::uint64_t oldest = m_total - m_size + 1;
    if (first < oldest)
        first = oldest;
    // Counts back from the newest row, which sits just before the head. With 10 slots, 12 rows
    // made and the head at 2, row 3 is 9 rows back: 2 + 10 - 9 - 1 = slot 2.
    for (std::uint64_t n = first; n <= m_total; ++n)
        out.push_back(m_rows[(m_head + m_rows.size() - static_cast<std::size_t>(m_total - n) - 1)
                             % m_rows.size()]);
}

std::string CsvHeader()
{
    // The names must keep the order and number of the fields that CsvRow() prints.
    return "n,time,value,hex,reply,reply_hex,reply_ms,expected,verdict\n";
}

std::string CsvRow(const Exchange &row)
{
    const auto sec = static_cast<time_t>(row.wallNs / 1000000000LL);
    const long long ns = row.wallNs % 1000000000LL;
    tm local{};
    ::localtime_r(&sec, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    // The sign is printed separately, so hours and minutes are worked out from the absolute value:
    // -12600 s gives 3 h and 30 min, written "-03:30".
    const long offset = local.tm_gmtoff % 86400;
    const int abs = static_cast<int>(offset < 0 ? -offset : offset);
    char line[192];
    const bool hasReply
        = row.outcome == Exchange::Reply::Came || row.outcome == Exchange::Reply::Damaged;
    // Fields without a value stay empty strings, so the commas are still written and each row has
    // as many columns as the header.
    char reply[16] = "", replyHex[16] = "", replyMs[32] = "", expected[8] = "";
    if (hasReply) {
        std::snprintf(reply, sizeof reply, "%u", row.reply);
        std::snprintf(replyHex, sizeof replyHex, "0x%02X", row.reply);
    }
    // A damaged reply shows its value but no time, as its `replyNs` is still -1. A time of 1234567
    // ns is written "1.235".
    if (row.replyNs >= 0)
        std::snprintf(replyMs, sizeof replyMs, "%.3f", static_cast<double>(row.replyNs) / 1e6);
    if (row.judged)
        std::snprintf(expected, sizeof expected, "%u", row.expected);
    const Exchange::Verdict v = row.verdict();
    // Waiting and stopped rows share the verdict NotJudged, so they are told apart here by their
    // outcome. A row not awaited, or a reply held against nothing, leaves the field empty.
    const char *verdict = v != Exchange::Verdict::NotJudged ? VerdictText(v)
        : row.outcome == Exchange::Reply::Waiting           ? "waiting"
        : row.outcome == Exchange::Reply::Stopped           ? "stopped"
                                                            : "";
    // Milliseconds are cut off, not rounded, so they cannot reach 1000 and need a carry into the
    // seconds.
    std::snprintf(line, sizeof line, "%llu,%s.%03lld%c%02d:%02d,%u,0x%02X,%s,%s,%s,%s,%s\n",
                  static_cast<unsigned long long>(row.number), date, ns / 1000000,
                  offset < 0 ? '-' : '+', abs / 3600, abs % 3600 / 60, row.sent, row.sent, reply,
                  replyHex, replyMs, expected, verdict);
    return line;
}

} // namespace engine
