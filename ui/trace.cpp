// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "ui/trace.h"

#include <cerrno>

namespace {

// Keeps the record of a run of bytes sent and replies awaited: it counts them, collects the reply
// times and, when a trace stream is set, writes a line per event as JSON or plain text. byteSent()
// notes the time that replyMissed() later measures from, so it has to come first. The first write
// error ends the trace lines but not the counting, so summary() still covers the whole run since
// the last reset().
double seconds(const timespec &t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double ms(long long ns)
{
    return static_cast<double>(ns) / 1e6;
}

// The nanosecond part may be negative and still adds up: from 10.9 s to 12.1 s is 2000000000 -
// 800000000 = 1200000000 ns. The seconds are widened first so that the product does not overflow a
// 32-bit time_t.
long long nsBetween(const timespec &from, const timespec &to)
{
    return (static_cast<long long>(to.tv_sec) - from.tv_sec) * 1000000000LL
        + (to.tv_nsec - from.tv_nsec);
}

} // namespace

// Callers check that m_trace is set before coming here. The first error is kept, with EIO standing
// in when errno is 0. On a buffered stream a failed write may show only at a later line.
void RunRecorder::line(const char *text)
{
    if (m_writeError == 0 && std::fputs(text, m_trace) == EOF)
        m_writeError = errno != 0 ? errno : EIO;
}

void RunRecorder::byteSent(std::uint8_t value, const timespec &at)
{
    // Counted before the trace is looked at, so the summary is right without one.
    ++m_sent;
    m_lastSent = at;
    if (!m_trace || m_writeError != 0)
        return;
    char text[128];
    if (m_json)
        std::snprintf(text, sizeof text,
                      "{\"t\":%.6f,\"dir\":\"out\",\"value\":%u,\"hex\":\"0x%02X\"}\n", seconds(at),
                      value, value);
    else
        std::snprintf(text, sizeof text, "%.6f > %3u 0x%02X\n", seconds(at), value, value);
    line(text);
}

// The wait is the caller's own measurement, not taken from m_lastSent; 1250000 ns is written as
// 1.250 ms.
void RunRecorder::replyReceived(std::uint8_t value, const timespec &at, long long waitedNs)
{
    m_replies.add(waitedNs);
    if (!m_trace || m_writeError != 0)
        return;
    char text[160];
    if (m_json)
        std::snprintf(text, sizeof text,
                      "{\"t\":%.6f,\"dir\":\"in\",\"value\":%u,\"hex\":\"0x%02X\","
                      "\"reply_ms\":%.3f}\n",
                      seconds(at), value, value, ms(waitedNs));
    else
        std::snprintf(text, sizeof text, "%.6f < %3u 0x%02X %.3f ms\n", seconds(at), value, value,
                      ms(waitedNs));
    line(text);
}

void RunRecorder::replyMissed(const timespec &at)
{
    ++m_missing;
    if (!m_trace || m_writeError != 0)
        return;
    char text[128];
    // Measured from the latest byteSent(): sent at 10.0 s and given up at 14.0 s gives 4000.000
    // ms.
    const double waited = ms(nsBetween(m_lastSent, at));
    if (m_json)
        std::snprintf(text, sizeof text, "{\"t\":%.6f,\"event\":\"missing\",\"waited_ms\":%.3f}\n",
                      seconds(at), waited);
    else
        std::snprintf(text, sizeof text, "%.6f ! no reply after %.3f ms\n", seconds(at), waited);
    line(text);
}

void RunRecorder::reset()
{
    // The stream, its format and m_writeError are left as they are, so a trace that has failed
    // stays stopped after a reset.
    m_sent = m_missing = 0;
    m_replies.clear();
}

std::string RunRecorder::summary(std::uint64_t cycles, double secs, int exitCode,
                                 bool interrupted) const
{
    const ReplyStats &r = m_replies;
    char text[512];
    // JSON is one object on one line, with the same fields whether or not replies came. The exit
    // code appears in this form alone.
    if (m_json) {
        std::snprintf(
            text, sizeof text,
            "{\"summary\":{\"sent\":%llu,\"replies\":%llu,\"missing\":%llu,"
            "\"reply_ms\":{\"min\":%.3f,\"median\":%.3f,\"p99\":%.3f,\"max\":%.3f},"
            "\"cycles\":%llu,\"duration_s\":%.3f,\"interrupted\":%s,\"exit\":%d}}\n",
            static_cast<unsigned long long>(m_sent), static_cast<unsigned long long>(r.count()),
            static_cast<unsigned long long>(m_missing), ms(r.minNs()), ms(r.quantileNs(0.5)),
            ms(r.quantileNs(0.99)), ms(r.maxNs()), static_cast<unsigned long long>(cycles), secs,
            interrupted ? "true" : "false", exitCode);
        return text;
    }
    std::string out;
    std::snprintf(text, sizeof text, "bytes sent %llu, replies %llu, missing replies %llu\n",
                  static_cast<unsigned long long>(m_sent),
                  static_cast<unsigned long long>(r.count()),
                  static_cast<unsigned long long>(m_missing));
    out += text;
    // Without replies there are no times to tell, so the text form leaves this line out.
    if (r.count() > 0) {
        std::snprintf(text, sizeof text,
                      "reply time ms: min %.3f, median %.3f, p99 %.3f, max %.3f\n", ms(r.minNs()),
                      ms(r.quantileNs(0.5)), ms(r.quantileNs(0.99)), ms(r.maxNs()));
        out += text;
    }
    std::snprintf(text, sizeof text, "cycles %llu, duration %.3f s%s\n",
                  static_cast<unsigned long long>(cycles), secs,
                  interrupted ? ", interrupted" : "");
    out += text;
    return out;
}
