// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "engine/trace.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The wall-clock time of the monotonic moment `at`, as ISO 8601 with microseconds and the
// local offset ("2026-12-16T14:24:12.123456+01:00"), so a trace lines up with other logs.
// The date part is formatted once per second.
class WallClock
{
public:
    // The moment is turned into wall time by its age: both clocks are read now, and the monotonic
    // time passed since the moment is taken off the real time. With real 1000.5 s, monotonic 50.2
    // s and a moment of 50.0 s, the age is 0.2 s and the result 1000.3 s. The pointer returned is
    // to a buffer of this object, which the next call overwrites.
    const char *at(const timespec &monotonic)
    {
        timespec real{}, mono{};
        ::clock_gettime(CLOCK_REALTIME, &real);
        ::clock_gettime(CLOCK_MONOTONIC, &mono);
        long long ns = static_cast<long long>(real.tv_sec) * 1000000000LL + real.tv_nsec
            - ((static_cast<long long>(mono.tv_sec) - monotonic.tv_sec) * 1000000000LL
               + (mono.tv_nsec - monotonic.tv_nsec));
        const auto sec = static_cast<time_t>(ns / 1000000000LL);
        // What is left is the part below one second. It is cut, not rounded, to microseconds
        // further down (123456789 ns gives 123456), so it cannot round up to a seventh digit.
        ns %= 1000000000LL;
        // The empty date marks the first call. Without that test a moment in second 0 would match
        // the initial m_second and be printed with no date.
        if (sec != m_second || m_date[0] == '\0') {
            m_second = sec;
            tm local{};
            ::localtime_r(&sec, &local);
            std::strftime(m_date, sizeof m_date, "%Y-%m-%dT%H:%M:%S", &local);
            // Offsets are within a day: hours and minutes each fit two digits.
            const long offset = local.tm_gmtoff % 86400;
            const int abs = static_cast<int>(offset < 0 ? -offset : offset);
            // The sign is written on its own, so hours and minutes come from the absolute offset:
            // 19800 s gives 5 and 1800 / 60 = 30, "+05:30"; -12600 s gives "-03:30".
            std::snprintf(m_zone, sizeof m_zone, "%c%02d:%02d", offset < 0 ? '-' : '+', abs / 3600,
                          abs % 3600 / 60);
        }
        std::snprintf(m_text, sizeof m_text, "%s.%06lld%s", m_date, ns / 1000, m_zone);
        return m_text;
    }

private:
    time_t m_second = 0;
    char m_date[32] = {};
    char m_zone[40] = {};
    char m_text[96] = {};
};

// One per thread: the cached second and the text buffer need no lock, and a returned pointer stays
// good until the same thread asks for another time.
thread_local WallClock g_wallClock;

double seconds(const timespec &t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double ms(long long ns)
{
    return static_cast<double>(ns) / 1e6;
}

// Borrowing between the fields comes out by itself: from 10 s 900000000 ns to 11 s 100000000 ns is
// 1000000000 - 800000000 = 200000000 ns. The result is negative if `to` is the earlier one.
long long nsBetween(const timespec &from, const timespec &to)
{
    return (static_cast<long long>(to.tv_sec) - from.tv_sec) * 1000000000LL
        + (to.tv_nsec - from.tv_nsec);
}

} // namespace

namespace engine {

// Opens the log for writing and returns a stream the caller must close, or null with the reason in
// `error`. An existing file is opened without O_TRUNC and emptied only after its type and owner
// have passed, so a refused file keeps its content.
std::FILE *OpenLog(const std::string &path, bool append, bool devicesToo, LogOpenError &error)
{
    error = {};
    // Not blocking: a FIFO without a reader would hold the open for good.
    const int flags = O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    // The first try never creates. O_NOFOLLOW makes a symbolic link as the last part of the path
    // fail, and O_NOCTTY keeps a terminal from becoming the controlling one.
    int fd = ::open(path.c_str(), flags);
    // O_EXCL makes this create a new file or fail: if another process makes the path between the
    // two calls, the result is EEXIST rather than a file that was not looked at.
    if (fd < 0 && errno == ENOENT)
        fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0644);
    struct stat st
    {
    };
    // The order of this chain matters. ENXIO alone may also come from a device node, so the path
    // must prove to be a FIFO. From then on the checks use the open descriptor, not the path, so
    // they concern the very file that will be written. The owner is asked of regular files only,
    // as a device usually belongs to root. F_SETFL also clears O_NONBLOCK, so later writes wait
    // instead of failing with EAGAIN. Truncation comes last.
    if (fd < 0 && errno == ENXIO && ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
        error.why = LogOpenError::Why::NotAFile; // a FIFO nobody reads
    else if (fd < 0 || ::fstat(fd, &st) != 0)
        error.error = errno;
    else if (!S_ISREG(st.st_mode) && !(devicesToo && S_ISCHR(st.st_mode)))
        error.why = LogOpenError::Why::NotAFile;
    else if (S_ISREG(st.st_mode) && st.st_uid != ::geteuid())
        error.why = LogOpenError::Why::AnotherUser;
    else if (::fcntl(fd, F_SETFL, append ? O_APPEND : 0) != 0)
        error.error = errno;
    else if (S_ISREG(st.st_mode) && !append && ::ftruncate(fd, 0) != 0)
        error.error = errno;
    // `error` was reset at the start, so a reason of System with error number 0 means that no
    // branch above objected.
    const bool refused = error.why != LogOpenError::Why::System || error.error != 0;
    std::FILE *f = refused ? nullptr : ::fdopen(fd, append ? "a" : "w");
    if (!f) {
        if (!refused)
            error.error = errno != 0 ? errno : EIO;
        // The descriptor may be open although the file was refused, or fdopen may have failed; in
        // both cases no stream owns it, so it is closed here. After success the stream owns it.
        if (fd >= 0)
            ::close(fd);
    }
    return f;
}

namespace {

// A user's text (a device name) as a JSON string, quoted and escaped.
std::string jsonString(const std::string &text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
            quoted += esc;
        } else {
            // Bytes from 0x80 up pass unchanged, so UTF-8 text survives. The cast to unsigned char
            // in the test above is what lets them get here: as a signed char they would be
            // negative and count as below 0x20.
            quoted += c;
        }
    }
    return quoted + '"';
}

} // namespace

// Gives one line with its newline in either form. The JSON form leaves out the keys for adapter,
// driver and chip when they are empty; the text form names the adapter only.
std::string FormatLogHeader(const LogHeader &h, bool json)
{
    const std::string adapter = AdapterName(h.adapter);
    if (json) {
        std::string fields;
        // Each optional field brings its own leading comma, so any of them can be left out and the
        // object still holds together after "expect".
        if (!adapter.empty())
            fields += ",\"adapter\":" + jsonString(adapter);
        if (!h.adapter.driver.empty())
            fields += ",\"driver\":" + jsonString(h.adapter.driver);
        if (!h.adapter.chip.empty())
            fields += ",\"chip\":" + jsonString(h.adapter.chip);
        return "{\"log\":{\"tool\":\"orvane-rs232c\",\"version\":" + jsonString(h.version)
            + ",\"device\":" + jsonString(h.device) + ",\"line\":" + jsonString(h.line)
            + ",\"mode\":" + jsonString(h.mode) + ",\"sends\":" + jsonString(h.sends)
            + ",\"expect\":" + jsonString(h.expect) + fields + "}}\n";
    }
    // One line: a control character in a user's text (a device name) would break it.
    const auto oneLine = [](std::string text) {
        for (char &c : text)
            c = static_cast<unsigned char>(c) < 0x20 ? '?' : c;
        return text;
    };
    return "# orvane-rs232c " + oneLine(h.version) + " log: device " + oneLine(h.device) + ", line "
        + oneLine(h.line) + ", mode " + oneLine(h.mode) + ", sends " + oneLine(h.sends)
        + ", expect " + oneLine(h.expect)
        + (adapter.empty() ? std::string() : ", adapter " + oneLine(adapter)) + "\n";
}

// The prefix is built here once, in the form m_json has at this moment. An empty name removes it,
// and named() then hands its text back unchanged.
void RunRecorder::setName(const std::string &name)
{
    m_name = name;
    if (name.empty()) {
        m_prefix.clear();
        return;
    }
    if (!m_json) {
        m_prefix = name + ": ";
        return;
    }
    // This opens an object and ends in a comma, to take the place of the opening brace of the line
    // it goes before: with the name A, {"t":1} becomes {"line":"A","t":1}.
    m_prefix = "{\"line\":" + jsonString(name) + ",";
}

// The text with this line's name before it: each of its lines for text, inside the object
// for JSON.
std::string RunRecorder::named(const char *text) const
{
    if (m_prefix.empty())
        return text;
    std::string out;
    if (m_json) {
        // Each JSON line must start with '{' and hold at least one more field, as its first
        // character is dropped and the prefix ends in a comma.
        for (const char *p = text; *p;) {
            const char *end = std::strchr(p, '\n');
            const std::size_t n = end ? static_cast<std::size_t>(end - p + 1) : std::strlen(p);
            out += m_prefix;
            out.append(p + 1, n - 1); // after the '{'
            p += n;
        }
        return out;
    }
    for (const char *p = text; *p;) {
        const char *end = std::strchr(p, '\n');
        // The newline counts as part of the line, so it is copied along and the next line starts
        // right after it. A last line without one runs to the end of the text.
        const std::size_t n = end ? static_cast<std::size_t>(end - p + 1) : std::strlen(p);
        out += m_prefix;
        out.append(p, n);
        p += n;
    }
    return out;
}

void RunRecorder::line(const char *text)
{
    // The first write error ends the trace for good: later lines are dropped here, so the callback
    // below is called once and not for each line.
    if (m_writeError != 0)
        return;
    // One call for the whole line: lines of several runs side by side stay whole.
    const int put
        = m_prefix.empty() ? std::fputs(text, m_trace) : std::fputs(named(text).c_str(), m_trace);
    if (put == EOF) {
        // A nonzero m_writeError is what marks the trace as failed, so an errno of 0 is replaced
        // by EIO. It is set before the callback, so a line written from within the callback
        // returns at once.
        m_writeError = errno != 0 ? errno : EIO;
        if (m_onWriteError)
            m_onWriteError();
    }
}

void RunRecorder::flushTrace()
{
    // Output is buffered by stdio, so a full disk may show only here and not in line(). The flush
    // runs only on a trace that still works, and its failure is handled as in line().
    if (!m_trace || m_writeError != 0 || std::fflush(m_trace) == 0)
        return;
    m_writeError = errno != 0 ? errno : EIO;
    if (m_onWriteError)
        m_onWriteError();
}

bool RunRecorder::wantsLines() const
{
    // Lets the callers skip the clock and the formatting when nobody reads the lines. m_events is
    // not asked about here; the two methods that can write to it test it themselves.
    return (m_trace && m_writeError == 0) || m_log;
}

// Each sink gets the event in its own form: the trace as the program was started (text or
// JSON), the log as its file asks. A log that cannot be written stops; the run goes on.
template<typename Make>
void RunRecorder::emit(const Make &make)
{
    // `make` fills this buffer with one finished line including its newline. It may run twice for
    // an event, once for each sink, so it must only format and change no state.
    char text[384];
    if (m_trace && m_writeError == 0) {
        make(m_json, text, sizeof text);
        line(text);
    }
    if (m_log) {
        make(m_logJson, text, sizeof text);
        if (std::fputs(text, m_log) == EOF) {
            m_logError = errno != 0 ? errno : EIO;
            // Dropping the pointer stops further lines and makes wantsLines() false if there is no
            // trace either. The stream is not closed here, and the reason stays in m_logError.
            m_log = nullptr;
        }
    }
}

// An event of the line: where the per-byte lines go, or where events go without a trace.
template<typename Make>
void RunRecorder::emitEvent(const Make &make)
{
    emit(make);
    // Tested after emit(): if the trace failed while writing this very event, the event still
    // reaches m_events. While the trace works it is not written twice.
    if (m_events && !(m_trace && m_writeError == 0)) {
        char text[384];
        // Events take the trace's form and this line's name, and are flushed at once so that they
        // show up as they happen.
        make(m_json, text, sizeof text);
        std::fputs(named(text).c_str(), m_events);
        std::fflush(m_events);
    }
}

void RunRecorder::setLog(std::FILE *log, bool json)
{
    // Clearing the error lets a new log start afresh after an earlier one failed.
    m_log = log;
    m_logJson = json;
    m_logError = 0;
}

void RunRecorder::byteSent(std::uint8_t value, const timespec &at)
{
    // The counts, and the exchanges if there are any, are kept before the early return, so the
    // summary is right even when no lines are written. The other recording methods do the same.
    m_judge.countSent(value);
    // replyMissed() measures its wait from here, so each byte must be recorded as sent before its
    // missing reply is.
    m_lastSent = at;
    if (m_exchanges)
        m_exchanges->sent(value, at);
    if (!wantsLines())
        return;
    const char *wall = g_wallClock.at(at);
    emit([&](bool json, char *text, std::size_t size) {
        char shown[16];
        if (json)
            std::snprintf(text, size,
                          "{\"t\":%.6f,\"time\":\"%s\",\"dir\":\"out\",\"value\":%u,"
                          "\"hex\":\"0x%02X\"}\n",
                          seconds(at), wall, value, value);
        else
            std::snprintf(text, size, "%s > %s\n", wall, ByteText(value, m_format, shown));
    });
}

void RunRecorder::replyReceived(std::uint8_t value, const timespec &at, long long waitedNs)
{
    // A value comes back only for a reply that differs from it; the lines below print it as the
    // expected one. It is asked for first because m_exchanges needs it too.
    const std::optional<std::uint8_t> expected = m_judge.judgeReply(value, waitedNs);
    if (m_exchanges)
        m_exchanges->replied(value, waitedNs, expected);
    if (!wantsLines())
        return;
    const char *wall = g_wallClock.at(at);
    emit([&](bool json, char *text, std::size_t size) {
        // Stays empty for a reply that was not marked as wrong, so the same format serves both
        // cases. A wait of 1234567 ns is shown as 1.235 ms.
        char judged[64] = "";
        if (json) {
            if (expected)
                std::snprintf(judged, sizeof judged, ",\"expected\":%u,\"mismatch\":true",
                              *expected);
            std::snprintf(text, size,
                          "{\"t\":%.6f,\"time\":\"%s\",\"dir\":\"in\",\"value\":%u,"
                          "\"hex\":\"0x%02X\",\"reply_ms\":%.3f%s}\n",
                          seconds(at), wall, value, value, ms(waitedNs), judged);
        } else {
            char shown[16], shownExpected[16];
            if (expected)
                std::snprintf(judged, sizeof judged, " expected %s",
                              ByteText(*expected, m_format, shownExpected));
            std::snprintf(text, size, "%s < %s %.3f ms%s\n", wall, ByteText(value, m_format, shown),
                          ms(waitedNs), judged);
        }
    });
}

void RunRecorder::replyMissed(const timespec &at)
{
    m_judge.countMissing();
    if (m_exchanges)
        m_exchanges->missed();
    if (!wantsLines())
        return;
    // The wait is worked out from the two moments, since no reply brought a measured time with it.
    const double waited = ms(nsBetween(m_lastSent, at));
    const char *wall = g_wallClock.at(at);
    emit([&](bool json, char *text, std::size_t size) {
        if (json)
            std::snprintf(text, size,
                          "{\"t\":%.6f,\"time\":\"%s\",\"event\":\"missing\",\"waited_ms\":%.3f}\n",
                          seconds(at), wall, waited);
        else
            std::snprintf(text, size, "%s ! no reply after %.3f ms\n", wall, waited);
    });
}

void RunRecorder::replyDamaged(std::uint8_t value, serial::Mark mark, const timespec &at)
{
    m_judge.countDamaged();
    // The exchanges learn only whether it was a break; every other mark counts as a parity or
    // framing error, as in the text below.
    if (m_exchanges)
        m_exchanges->damaged(value, mark == serial::Mark::Break);
    if (!wantsLines())
        return;
    const char *wall = g_wallClock.at(at);
    const char *what = mark == serial::Mark::Break ? "break" : "parity or framing error";
    emit([&](bool json, char *text, std::size_t size) {
        if (json)
            std::snprintf(text, size,
                          "{\"t\":%.6f,\"time\":\"%s\",\"dir\":\"in\",\"value\":%u,"
                          "\"hex\":\"0x%02X\",\"damaged\":\"%s\"}\n",
                          seconds(at), wall, value, value, what);
        else {
            char shown[16];
            std::snprintf(text, size, "%s < %s damaged: %s\n", wall,
                          ByteText(value, m_format, shown), what);
        }
    });
}

void RunRecorder::lineLost(const timespec &at, bool wentOut)
{
    // `wentOut` tells whether the byte in flight had left before the line was lost. The judge and
    // the exchanges both need it, as a byte sent without a reply differs from one not sent.
    m_judge.lineLost(wentOut);
    if (m_exchanges)
        m_exchanges->lost(wentOut);
    // m_events is tested as well because, unlike the lines for single bytes, this event must be
    // seen even with neither trace nor log.
    if (!wantsLines() && !m_events)
        return;
    const char *wall = g_wallClock.at(at);
    emitEvent([&](bool json, char *text, std::size_t size) {
        if (json)
            std::snprintf(text, size,
                          "{\"t\":%.6f,\"time\":\"%s\",\"event\":\"line_lost\","
                          "\"byte_in_flight\":\"%s\"}\n",
                          seconds(at), wall, wentOut ? "sent, reply lost" : "not sent");
        else
            std::snprintf(text, size,
                          "%s ! line lost (the byte in flight %s); waiting for it to come back\n",
                          wall, wentOut ? "went out, its reply is lost" : "did not go out");
    });
}

void RunRecorder::gapEnded(const timespec &at, long long gapNs, bool back)
{
    // The gap is counted whether or not the line came back; `back` only chooses the words of the
    // event.
    m_judge.gapEnded(gapNs);
    if (!wantsLines() && !m_events)
        return;
    const char *wall = g_wallClock.at(at);
    const double gapS = static_cast<double>(gapNs) / 1e9;
    emitEvent([&](bool json, char *text, std::size_t size) {
        if (json)
            std::snprintf(text, size,
                          "{\"t\":%.6f,\"time\":\"%s\",\"event\":\"%s\",\"gap_s\":%.3f}\n",
                          seconds(at), wall, back ? "line_back" : "line_not_back", gapS);
        else
            std::snprintf(text, size, "%s ! line %s after %.3f s\n", wall,
                          back ? "back" : "not back", gapS);
    });
}

std::string RunRecorder::summary(std::uint64_t cycles, double secs, int exitCode, bool interrupted,
                                 const std::optional<serial::LineCounters> &errors,
                                 const std::optional<serial::Applied> &applied) const
{
    // Only returns the text, in the trace's form; writing it is up to the caller.
    return summaryAs(m_json, cycles, secs, exitCode, interrupted, errors, applied);
}

void RunRecorder::logSummary(std::uint64_t cycles, double secs, int exitCode, bool interrupted,
                             const std::optional<serial::LineCounters> &errors,
                             const std::optional<serial::Applied> &applied)
{
    // After a failed write the log gets no summary either, and the first error is kept.
    if (!m_log || m_logError != 0)
        return;
    const std::string text
        = summaryAs(m_logJson, cycles, secs, exitCode, interrupted, errors, applied);
    if (std::fputs(text.c_str(), m_log) == EOF)
        m_logError = errno != 0 ? errno : EIO;
}

// Builds the summary from the judge's counts and changes nothing, so the trace and the log can
// each ask for it in their own form and get the same numbers.
std::string RunRecorder::summaryAs(bool json, std::uint64_t cycles, double secs, int exitCode,
                                   bool interrupted,
                                   const std::optional<serial::LineCounters> &errors,
                                   const std::optional<serial::Applied> &applied) const
{
    // The line's name goes before each line where the form is the trace's (several lines).
    const auto named = [this, json](const char *text) {
        return json == m_json ? this->named(text) : std::string(text);
    };
    // A raw TCP line knows no rate: nothing to say of its settings.
    const bool known = applied && applied->bitsPerSecond > 0;
    // What the line carries each way at its framing (a start bit, the data, the parity, the
    // stop bits per byte), to set the round trips against.
    const double lineBytesPerS = known ? applied->bitsPerSecond
            / static_cast<double>(1 + applied->framing.dataBits
                                  + (applied->framing.parity == serial::Parity::None ? 0 : 1)
                                  + applied->framing.stopBits)
                                       : 0.0;
    const Judge &j = m_judge;
    const ReplyStats &r = j.replies();
    // Replies that came at all, whole or damaged, and of those the ones in error.
    const auto came = static_cast<double>(r.count() + j.damaged());
    // With 98 whole replies, 3 of them mismatched, and 2 damaged ones, 5 of 100 are in error, a
    // rate of 0.05. A damaged reply is thus in both the errors and the total.
    const auto byteErrors = static_cast<double>(j.mismatched() + j.damaged());
    const auto u = [](std::uint64_t v) {
        return static_cast<unsigned long long>(v);
    };
    char text[1024];
    // Counters a driver keeps at 0 whatever happens, or has none of: said, never shown as 0.
    const DriverFacts *facts = m_adapter.facts;
    // A driver that reports no errors has any counters it gives ignored; one without counters is
    // named only if none were read. With no facts known, the counters stand as they are, or the
    // line is left out.
    const char *unseen = !facts                                ? nullptr
        : facts->errors == ErrorReports::No                    ? "not reported by "
        : facts->errors == ErrorReports::NoCounters && !errors ? "not counted by "
                                                               : nullptr;
    const std::string unseenWhy = unseen ? unseen + std::string(facts->shown) : std::string();
    if (json) {
        // Three outcomes: null with the reason when the driver cannot tell, the counters when they
        // were read, and no key at all otherwise.
        char lineErrors[200] = "";
        if (unseen)
            std::snprintf(lineErrors, sizeof lineErrors,
                          ",\"line_errors\":null,\"line_errors_why\":%s",
                          jsonString(unseenWhy).c_str());
        else if (errors)
            std::snprintf(lineErrors, sizeof lineErrors,
                          ",\"line_errors\":{\"frame\":%llu,\"parity\":%llu,\"overrun\":%llu,"
                          "\"break\":%llu,\"buffer_overrun\":%llu}",
                          u(errors->frame), u(errors->parity), u(errors->overrun), u(errors->brk),
                          u(errors->bufferOverrun));
        char line[120] = "";
        if (known)
            std::snprintf(line, sizeof line,
                          ",\"line\":{\"rate\":%d,\"framing\":\"%s\",\"flow\":\"%s\"}",
                          applied->bitsPerSecond, serial::FramingText(applied->framing).c_str(),
                          serial::FlowName(applied->flow));
        char judged[400] = "";
        if (j.expectation().kind != Expectation::Kind::Any) {
            const double replies = static_cast<double>(r.count());
            // A damaged reply is a byte in error; with nothing back no rate is measured (null).
            char byteRate[32] = "null", bitRate[32] = "null";
            // With nothing to divide by, the rates keep the text "null", which is valid JSON where
            // a division by zero would print nan.
            if (came > 0)
                std::snprintf(byteRate, sizeof byteRate, "%.3g", byteErrors / came);
            // Only whole replies have bits to compare: 4 wrong bits in 100 replies are 4 / 800 =
            // 0.005.
            if (replies > 0)
                std::snprintf(bitRate, sizeof bitRate, "%.3g",
                              static_cast<double>(j.bitErrors()) / (8 * replies));
            const int n = std::snprintf(
                judged, sizeof judged,
                ",\"mismatched\":%llu,\"bit_errors\":%llu,\"byte_error_rate\":%s,"
                "\"bit_error_rate\":%s,\"round_trips_per_s\":%.1f,\"line_bytes_per_s\":%.1f",
                u(j.mismatched()), u(j.bitErrors()), byteRate, bitRate,
                secs > 0 ? replies / secs : 0.0, lineBytesPerS);
            // `n` is the length already written, so the first mismatch goes on from there in the
            // same buffer.
            if (const auto &f = j.firstMismatch(); f && n > 0)
                std::snprintf(judged + n, sizeof judged - static_cast<std::size_t>(n),
                              ",\"first_mismatch\":{\"cycle\":%llu,\"position\":%zu,"
                              "\"expected\":%u,\"received\":%u}",
                              u(f->cycle), f->position, f->expected, f->received);
        }
        // The last three pieces are each empty or start with a comma, so any of them may be
        // missing without spoiling the object.
        std::snprintf(
            text, sizeof text,
            "{\"summary\":{\"sent\":%llu,\"replies\":%llu,\"missing\":%llu,"
            "\"damaged\":%llu,"
            "\"reply_ms\":{\"min\":%.3f,\"median\":%.3f,\"p95\":%.3f,\"p99\":%.3f,"
            "\"max\":%.3f},"
            "\"cycles\":%llu,\"duration_s\":%.3f,\"interrupted\":%s,\"exit\":%d%s%s%s}}\n",
            u(j.sent()), u(r.count()), u(j.missing()), u(j.damaged()), ms(r.minNs()),
            ms(r.quantileNs(0.5)), ms(r.quantileNs(0.95)), ms(r.quantileNs(0.99)), ms(r.maxNs()),
            u(cycles), secs, interrupted ? "true" : "false", exitCode, lineErrors, line, judged);
        std::string out = text;
        if (!m_adapter.driver.empty()) {
            std::string adapter = ",\"driver\":" + jsonString(m_adapter.driver);
            if (!m_adapter.chip.empty())
                adapter += ",\"chip\":" + jsonString(m_adapter.chip);
            // A negative value means the timer is not known and its key is left out; 0 is a real
            // value and is shown.
            if (m_adapter.latencyTimerMs >= 0)
                adapter += ",\"latency_timer_ms\":" + std::to_string(m_adapter.latencyTimerMs);
            // The text ends in "}}\n", so three characters from the end is just inside the summary
            // object. The insert leaves that ending in place, and the gaps below can go in the
            // same way.
            out.insert(out.size() - 3, adapter);
        }
        if (const Gaps &g = j.gaps(); g.count > 0) {
            // Into the summary object, before its last two braces.
            char gaps[200];
            std::snprintf(gaps, sizeof gaps,
                          ",\"gaps\":%llu,\"without_line_s\":%.3f,\"longest_gap_s\":%.3f,"
                          "\"bytes_lost_in_gaps\":%llu%s",
                          u(g.count), static_cast<double>(g.totalNs) / 1e9,
                          static_cast<double>(g.longestNs) / 1e9, u(g.bytesLost),
                          errors ? ",\"line_errors_since_return\":true" : "");
            out.insert(out.size() - 3, gaps);
        }
        return named(out.c_str());
    }
    std::string out;
    std::snprintf(text, sizeof text, "bytes sent %llu, replies %llu, missing replies %llu\n",
                  u(j.sent()), u(r.count()), u(j.missing()));
    out += text;
    if (j.damaged() > 0) {
        std::snprintf(text, sizeof text, "damaged replies (parity or framing error, break) %llu\n",
                      u(j.damaged()));
        out += text;
    }
    if (j.expectation().kind != Expectation::Kind::Any) {
        if (const auto &f = j.firstMismatch())
            std::snprintf(text, sizeof text,
                          "replies not as expected %llu; the first: value %zu of the list in "
                          "cycle %llu, expected %u (0x%02X), received %u (0x%02X)\n",
                          u(j.mismatched()), f->position, u(f->cycle), f->expected, f->expected,
                          f->received, f->received);
        else
            std::snprintf(text, sizeof text, "replies not as expected 0\n");
        out += text;
        const double replies = static_cast<double>(r.count());
        // `came` is the divisor of the byte error rate, so the case of no reply at all has to be
        // split off first.
        if (came == 0) {
            out += "byte and bit error rate not measured: no reply came\n";
        } else {
            // A damaged reply is a byte in error; its bits are not known, so the bit error
            // rate is of the whole replies only.
            char bits[160] = "bit error rate not measured: every reply came damaged";
            if (replies > 0)
                std::snprintf(bits, sizeof bits, "bit errors %llu of %llu (bit error rate %.3g)%s",
                              u(j.bitErrors()), u(r.count() * 8),
                              static_cast<double>(j.bitErrors()) / (8 * replies),
                              j.damaged() > 0 ? ", damaged replies not counted" : "");
            // For scale: 9600 bit/s with 8 data bits, no parity and one stop bit takes 10 bits a
            // byte, so the line carries 960.0 bytes/s; even parity makes it 11 bits and 872.7.
            // With no known rate 0.0 is shown.
            std::snprintf(text, sizeof text,
                          "byte error rate %.3g, %s, %.1f round trips/s (the line carries %.1f "
                          "bytes/s each way)\n",
                          byteErrors / came, bits, secs > 0 ? replies / secs : 0.0, lineBytesPerS);
            out += text;
        }
    }
    if (r.count() > 0) {
        std::snprintf(text, sizeof text,
                      "reply time ms: min %.3f, median %.3f, p95 %.3f, p99 %.3f, max %.3f (%llu "
                      "replies)\n",
                      ms(r.minNs()), ms(r.quantileNs(0.5)), ms(r.quantileNs(0.95)),
                      ms(r.quantileNs(0.99)), ms(r.maxNs()), u(r.count()));
        out += text;
        // An adapter that holds small replies back makes every reply time that much longer.
        if (m_adapter.latencyTimerMs > 1) {
            std::snprintf(text, sizeof text,
                          "reply times include up to %d ms of the adapter's latency timer\n",
                          m_adapter.latencyTimerMs);
            out += text;
        }
    }
    const Gaps &g = j.gaps();
    if (g.count > 0) {
        char longest[64] = "";
        // With a single gap the longest equals the total, so it is named only from the second gap
        // on.
        if (g.count > 1)
            std::snprintf(longest, sizeof longest, " (longest %.1f s)",
                          static_cast<double>(g.longestNs) / 1e9);
        std::snprintf(text, sizeof text,
                      "gaps %llu, without the line %.1f s%s, bytes lost in gaps %llu\n", u(g.count),
                      static_cast<double>(g.totalNs) / 1e9, longest, u(g.bytesLost));
        out += text;
    }
    // The reason goes before the counters: figures from a driver that does not report errors would
    // look like a clean line.
    if (unseen) {
        out += "line errors: " + unseenWhy + "\n";
    } else if (errors) {
        // What a lost device had counted cannot be read any more.
        if (g.count > 0)
            out += "since the line came back: ";
        std::snprintf(text, sizeof text,
                      "line errors: frame %llu, parity %llu, overrun %llu, break %llu, buffer "
                      "overrun %llu\n",
                      u(errors->frame), u(errors->parity), u(errors->overrun), u(errors->brk),
                      u(errors->bufferOverrun));
        out += text;
    }
    if (known) {
        const serial::LineSettings s{applied->bitsPerSecond, applied->framing, applied->flow};
        std::snprintf(text, sizeof text, "line %s\n", serial::SettingsText(s).c_str());
        out += text;
    }
    if (const std::string name = AdapterName(m_adapter); !name.empty())
        out += "adapter " + name + "\n";
    std::snprintf(text, sizeof text, "cycles %llu, duration %.3f s%s\n", u(cycles), secs,
                  interrupted ? ", interrupted" : "");
    out += text;
    // Each line of the text gets the name, so summaries of several runs can be told apart.
    return named(out.c_str());
}

} // namespace engine
