// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// What a run did, byte by byte and in sum: the per-byte trace (--trace) and the summary of
// a run without a window, as text or as JSON lines (--json). Writes to a stream the program
// hands in (standard output); the program writes no file of its own.

#include "ui/cycles.h"

#include <algorithm>
#include <cstdio>
#include <string>

class RunRecorder : public CycleObserver
{
public:
    // `trace`: where the per-byte lines go, or nullptr for none (then nothing is formatted
    // and nothing written per byte). `json`: JSON lines instead of text.
    RunRecorder(std::FILE *trace, bool json) : m_trace(trace), m_json(json) { }

    void byteSent(std::uint8_t value, const timespec &at) override;
    void replyReceived(std::uint8_t value, const timespec &at, long long waitedNs) override;
    void replyMissed(const timespec &at) override;

    // The reply times and counts since the last reset.
    const ReplyStats &replies() const { return m_replies; }
    std::uint64_t sent() const { return m_sent; }
    std::uint64_t missing() const { return m_missing; }
    void reset();
    // Bytes counted as sent that never left the port (discarded from the driver's queue).
    void dropped(std::uint32_t count) { m_sent -= std::min<std::uint64_t>(count, m_sent); }

    // The summary of a run: counts, reply times (min / median / p99 / max in ms), cycles and
    // duration, and the exit code it ends with.
    std::string summary(std::uint64_t cycles, double seconds, int exitCode, bool interrupted) const;

    // The errno of the first trace line that could not be written (a closed pipe, a full
    // disk), 0 while all went well. From then on nothing more is written.
    int writeError() const { return m_writeError; }

private:
    void line(const char *text);

    std::FILE *m_trace;
    int m_writeError = 0;
    bool m_json;
    timespec m_lastSent{};
    std::uint64_t m_sent = 0;
    std::uint64_t m_missing = 0;
    ReplyStats m_replies;
};
