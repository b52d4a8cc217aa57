// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// What a run did, byte by byte and in sum: the per-byte trace (--trace) and the summary of
// a run without a window, as text or as JSON lines (--json). Writes to a stream the program
// hands in (standard output); the program writes no file of its own.

#include "engine/adapter.h"
#include "engine/exchanges.h"
#include "engine/judge.h"
#include "engine/runner.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine {

// Why a log file could not be opened.
struct LogOpenError
{
    enum class Why {
        System, // `error` (errno) says it
        NotAFile, // a FIFO, a folder, a socket, or a device where none is taken
        AnotherUser, // a regular file that belongs to someone else (planted in /tmp?)
    };
    Why why = Why::System;
    int error = 0;
};

// What a log says of itself before its first line: the tool and its version, the device, the
// line's settings, the mode, what goes out and what is expected; a comment line ("# ...") in
// text, a {"log":{...}} object in JSON. Every value is as the caller words it.
struct LogHeader
{
    std::string version, device, line, mode, sends, expect;
    Adapter adapter; // what the figures come from; may be unknown
};
std::string FormatLogHeader(const LogHeader &header, bool json);

// Opens a log file the user named, for writing: replaced, or appended to with `append`. A
// name in a folder anyone may write to can be a link, a FIFO or a file planted by someone
// else, so a link is never followed, nothing is waited on, and an existing regular file is
// taken only when it is this user's (a fresh name is created new, exclusively); with
// `devicesToo` a character device (a terminal, /dev/full) is taken as it is. nullptr with
// `error` when it cannot be.
std::FILE *OpenLog(const std::string &path, bool append, bool devicesToo, LogOpenError &error);

// Tells the judge of each byte and writes the per-byte lines: to the trace, and to a log.
class RunRecorder : public Observer
{
public:
    // `trace`: where the per-byte lines go, or nullptr for none (then nothing is formatted
    // and nothing written per byte). `json`: JSON lines instead of text.
    RunRecorder(std::FILE *trace, bool json) : m_trace(trace), m_json(json) { }

    // With several lines in one run: every trace and summary line names its line ("Com1: "
    // before a text line, "line" in a JSON one).
    void setName(const std::string &name);
    // Begins the trace with what its lines come from (named as they are).
    void header(const LogHeader &header) { line(FormatLogHeader(header, m_json).c_str()); }
    // Called once, on the thread that writes, when a trace line could not be written.
    void onWriteError(std::function<void()> fn) { m_onWriteError = std::move(fn); }

    void byteSent(std::uint8_t value, const timespec &at) override;
    void replyReceived(std::uint8_t value, const timespec &at, long long waitedNs) override;
    void replyMissed(const timespec &at) override;
    void replyDamaged(std::uint8_t value, serial::Mark mark, const timespec &at) override;
    void lineLost(const timespec &at, bool wentOut) override;
    void gapEnded(const timespec &at, long long gapNs, bool back) override;

    // What the bytes since the last reset came to, judged.
    const Judge &judge() const { return m_judge; }
    Judge &judge() { return m_judge; }

    // The summary of a run: counts, reply times (min / median / p95 / p99 / max in ms, and how
    // many), cycles and
    // duration, and the exit code it ends with; the line errors counted during the run and
    // the settings the line really ran at, where they are known.
    std::string summary(std::uint64_t cycles, double seconds, int exitCode, bool interrupted,
                        const std::optional<serial::LineCounters> &lineErrors = {},
                        const std::optional<serial::Applied> &applied = {}) const;

    // The same summary into the log (in its own form, text or JSON), where a log is kept:
    // each run in a log ends with it, so an appended log reads back run by run.
    void logSummary(std::uint64_t cycles, double seconds, int exitCode, bool interrupted,
                    const std::optional<serial::LineCounters> &lineErrors = {},
                    const std::optional<serial::Applied> &applied = {});

    // Keeps the exchanges of the run row by row (the window's table), the newest `capacity`;
    // off until asked for. Reset with the judge, by whoever starts a run.
    void keepExchanges(std::size_t capacity = ExchangeLog::kKept)
    {
        m_exchanges = std::make_unique<ExchangeLog>(capacity);
    }
    ExchangeLog *exchanges() { return m_exchanges.get(); }
    const ExchangeLog *exchanges() const { return m_exchanges.get(); }

    // How a value is written in a text trace (JSON lines keep both value and hex).
    void setByteFormat(ByteFormat format) { m_format = format; }

    // The adapter behind the line: the summary names it, and a figure its driver cannot
    // report is said to be unseen rather than shown as 0.
    void setAdapter(Adapter adapter) { m_adapter = std::move(adapter); }
    const Adapter &adapter() const { return m_adapter; }

    // Where the line's losses and returns are told when no trace is kept (in the trace's form,
    // flushed at once): they are rare, and a long run without a trace still says when its
    // gaps were. nullptr: nowhere.
    void setEvents(std::FILE *events) { m_events = events; }

    // A second place for the per-byte lines besides the trace (a log file the user chose), in
    // text or JSON; nullptr stops it. The caller owns the file and flushes it.
    void setLog(std::FILE *log, bool json);
    // errno of the log line that could not be written (the log stopped there), else 0.
    int logError() const { return m_logError; }

    // Hands the trace lines written so far on to their reader (a pipe, a file): called (under
    // the runner's record lock) at most every 100 ms, so the trace can be watched live without
    // a system call per line. A stream that fails is a write error, as in a trace line.
    void flushTrace();

    // The errno of the first trace line that could not be written (a closed pipe, a full
    // disk), 0 while all went well. From then on nothing more is written.
    int writeError() const { return m_writeError; }

private:
    std::string summaryAs(bool json, std::uint64_t cycles, double seconds, int exitCode,
                          bool interrupted, const std::optional<serial::LineCounters> &lineErrors,
                          const std::optional<serial::Applied> &applied) const;
    void line(const char *text);
    bool wantsLines() const;
    template<typename Make>
    void emit(const Make &make);
    template<typename Make>
    void emitEvent(const Make &make);
    std::string named(const char *text) const;

    std::FILE *m_trace;

    std::FILE *m_events = nullptr; // see setEvents()
    std::unique_ptr<ExchangeLog> m_exchanges;
    ByteFormat m_format = ByteFormat::Both;
    Adapter m_adapter;
    std::FILE *m_log = nullptr;
    bool m_logJson = false;
    int m_logError = 0;
    int m_writeError = 0;
    bool m_json;
    std::string m_name;
    std::string m_prefix; // what goes before each line ("Com1: ", or {"line":"Com1",)
    std::function<void()> m_onWriteError;
    timespec m_lastSent{};
    Judge m_judge;
};

} // namespace engine
