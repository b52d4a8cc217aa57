// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "app/headless.h"

#include "app/command_line.h"
#include "serial/modem_lines.h"
#include "serial/port.h"
#include "serial/system.h"
#include "ui/byte_list.h"
#include "engine/runner.h"
#include "engine/pattern.h"
#include "ui/port_map.h"
#include "ui/port_text.h"
#include "engine/trace.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace app {

namespace {

struct Tr
{
    Q_DECLARE_TR_FUNCTIONS(Headless)
};

// Signals reach the run through a pipe: the handler only writes the signal's number.
int g_signalPipe[2] = {-1, -1};

void onSignal(int signal)
{
    const auto byte = static_cast<char>(signal);
    (void)!::write(g_signalPipe[1], &byte, 1);
}

// false when the text could not be written (the errno tells why).
bool printTo(std::FILE *to, const QString &text)
{
    const bool put = std::fputs(text.toLocal8Bit().constData(), to) != EOF;
    return std::fflush(to) == 0 && put;
}

int usage(const QString &message)
{
    printTo(stderr, message + u'\n');
    return kUsageExitCode;
}

std::optional<engine::Mode> modeNamed(const QString &name)
{
    for (const engine::ModeInfo &m : engine::kModes) {
        if (name.compare(QString::fromLatin1(m.caption), Qt::CaseInsensitive) == 0
            || name.compare(QString::fromLatin1(m.shortName), Qt::CaseInsensitive) == 0)
            return m.mode;
    }
    return std::nullopt;
}

// "30s", "500ms", "2m", "1h", or plain seconds; milliseconds, or nothing when malformed.
std::optional<long long> durationMs(const QString &text)
{
    const QString t = text.trimmed();
    struct Unit
    {
        const char *suffix;
        double ms;
    };
    for (const Unit &u : {Unit{"ms", 1.0}, Unit{"s", 1000.0}, Unit{"m", 60000.0},
                          Unit{"h", 3600000.0}, Unit{"", 1000.0}}) {
        const QString suffix = QString::fromLatin1(u.suffix);
        if (!t.endsWith(suffix))
            continue;
        bool ok = false;
        const double v = t.left(t.size() - suffix.size()).toDouble(&ok);
        if (ok && v > 0 && v * u.ms < 1e15)
            return static_cast<long long>(v * u.ms);
    }
    return std::nullopt;
}

QString outputTrouble(int error)
{
    return Tr::tr("orvane-rs232c: standard output cannot be written (%1); the run was ended.\n")
        .arg(QString::fromLocal8Bit(std::strerror(error)));
}

// One line of a run: where it goes, what was opened, and how its run went.
struct RunLine
{
    QString name; // as the user gave it: Com1, or the device
    QString device;
    serial::LineSettings settings;
    std::unique_ptr<serial::Line> line;
    std::unique_ptr<engine::Runner> runner;
    std::unique_ptr<engine::RunRecorder> record;
    std::optional<engine::Outcome> outcome;
    std::optional<serial::Applied> applied; // what the line really runs at
};

// The check of the input lines on every line, instead of a run: the report on standard
// output, what did not follow on standard error. 0 when all followed, 1 when one did not, 2
// when a port reports no input lines.
template<typename SignalCame, typename Named>
int checkLines(std::vector<RunLine> &lines, serial::Wiring wiring, SignalCame signalCame,
               Named named)
{
    int code = kRunAllReplies;
    for (RunLine &l : lines) {
        const serial::LineCheck check = serial::CheckLines(*l.line, wiring, g_signalPipe[0]);
        if (check.done == serial::Done::Cancelled)
            return InterruptedExitCode(std::max(signalCame(), 1));
        if (check.done == serial::Done::Failed) {
            printTo(stderr,
                    named(l,
                          Tr::tr("%1 cannot report its input lines (CTS, DSR, DCD, "
                                 "RI): a pseudo-terminal or a raw TCP line has none.")
                              .arg(l.device))
                        + u'\n');
            code = WorstExitCode(code, kRunPortTrouble);
            continue;
        }
        const ui::LineCheckText text = ui::DescribeLineCheck(check);
        for (const QString &line : text.report)
            printTo(stdout, named(l, line) + u'\n');
        for (const QString &fault : text.faults)
            printTo(stderr, named(l, fault) + u'\n');
        if (!check.passed())
            code = WorstExitCode(code, kRunReplyMissing);
    }
    return code;
}

} // namespace

int RunHeadless(const CommandLine &cl, const ui::PortMap &ports)
{
    const std::optional<engine::Mode> mode = modeNamed(cl.mode);
    if (!mode)
        return usage(Tr::tr("orvane-rs232c: unknown mode '%1': use single, single-receive, "
                            "continuous, continuous-receive, or the mode's name in the window.")
                         .arg(cl.mode));
    const engine::ModeInfo &info = engine::modeInfo(*mode);
    // The window's rules, and its messages, for the pause and the byte values.
    const ui::StartInput in = ui::ReadStartInput(cl.pause, cl.bytes);
    for (std::size_t i = 0; i < in.troubles.size(); ++i)
        printTo(stderr,
                ui::StartTroubleText(in.troubles[i]) + u'\n'
                    + ui::StartCulpritText(in.troubles[i], in.culprits[i]) + u'\n');
    if (!in.troubles.empty())
        return kUsageExitCode;
    engine::Plan plan;
    plan.mode = *mode;
    plan.values = std::vector<std::uint8_t>(in.values.begin(), in.values.end());
    plan.pauseMs = *in.interval;
    plan.drainAtEnd = true;
    if ((!cl.cycles.isEmpty() || !cl.duration.isEmpty()) && !info.continuous)
        return usage(Tr::tr("orvane-rs232c: --cycles and --for are for the continuous modes."));
    if (!cl.cycles.isEmpty()) {
        bool ok = false;
        plan.maxCycles = cl.cycles.toLongLong(&ok);
        if (!ok || plan.maxCycles < 1)
            return usage(Tr::tr("orvane-rs232c: --cycles needs a whole number of at least 1."));
    }
    // What comes before the first cycle, or instead of the run.
    int breakMs = 0;
    if (!cl.breakMs.isEmpty()) {
        bool ok = false;
        breakMs = cl.breakMs.trimmed().toInt(&ok);
        if (!ok || breakMs < 1 || breakMs > 60000)
            return usage(Tr::tr("orvane-rs232c: --break takes a whole number of milliseconds "
                                "from 1 to 60000, not '%1'.")
                             .arg(cl.breakMs));
    }
    int pulseBit = 0;
    long long pulseMs = 0;
    if (!cl.pulse.isEmpty()) {
        const QString line = cl.pulse.section(u':', 0, 0).trimmed().toLower();
        QString width = cl.pulse.section(u':', 1).trimmed();
        bool plain = false;
        width.toLongLong(&plain);
        const std::optional<long long> ms
            = durationMs(plain ? width + QStringLiteral("ms") : width);
        pulseBit = line == u"rts" ? TIOCM_RTS : line == u"dtr" ? TIOCM_DTR : 0;
        pulseMs = ms.value_or(0);
        if (pulseBit == 0 || pulseMs < serial::kMinPulseMs || pulseMs > serial::kMaxPulseMs)
            return usage(Tr::tr("orvane-rs232c: --pulse takes rts: or dtr: and a width from "
                                "10ms to 10s, such as dtr:100ms, not '%1'.")
                             .arg(cl.pulse));
    }
    if (!cl.pattern.isEmpty()) {
        const std::optional<engine::Pattern> pattern
            = engine::ParsePattern(cl.pattern.trimmed().toStdString());
        if (!pattern)
            return usage(Tr::tr("orvane-rs232c: --pattern takes 0x55, counting, prbs7 or prbs15, "
                                "not '%1'.")
                             .arg(cl.pattern));
        if (cl.bytesGiven)
            return usage(Tr::tr("orvane-rs232c: --pattern sends its own bytes: leave --bytes "
                                "out."));
        std::size_t count = engine::PatternPeriod(*pattern);
        if (!cl.count.isEmpty()) {
            bool ok = false;
            const qlonglong n = cl.count.trimmed().toLongLong(&ok);
            if (!ok || n < 1 || n > 100000000)
                return usage(Tr::tr("orvane-rs232c: --count takes a whole number from 1 to "
                                    "100000000, not '%1'.")
                                 .arg(cl.count));
            count = static_cast<std::size_t>(n);
        }
        plan.values = engine::ByteSource(*pattern, count);
    } else if (!cl.count.isEmpty()) {
        return usage(Tr::tr("orvane-rs232c: --count is for --pattern."));
    }
    // The trace into a file the user names: only a regular file, never through a link.
    std::FILE *logFile = nullptr;
    if (!cl.log.isEmpty()) {
        if (cl.trace)
            return usage(Tr::tr("orvane-rs232c: --log writes the trace into a file: give --trace "
                                "or --log, not both."));
        engine::LogOpenError err;
        logFile = engine::OpenLog(QFile::encodeName(cl.log).toStdString(), false, false, err);
        if (!logFile) {
            printTo(stderr,
                    Tr::tr("orvane-rs232c: the log %1 cannot be written: %2\n")
                        .arg(cl.log, ui::DescribeLogError(err)));
            return kRunPortTrouble;
        }
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> logOwner(logFile, &std::fclose);
    const std::optional<engine::Expectation> expected
        = ui::ParseExpectation(cl.expect, plan.values.size());
    if (!expected)
        return usage(Tr::tr("orvane-rs232c: --expect takes echo, any, one value for every byte "
                            "or a list of %1 values like --bytes, not '%2'.")
                         .arg(plan.values.size())
                         .arg(cl.expect.trimmed()));
    const engine::Expectation expectation = *expected;
    // Judging replies that are never read would pass whatever the device did.
    if (expectation.kind != engine::Expectation::Kind::Any && !info.receives)
        return usage(Tr::tr("orvane-rs232c: --expect judges replies, and the mode '%1' reads "
                            "none: use single-receive or continuous-receive.")
                         .arg(cl.mode));
    serial::Wiring wiring = serial::Wiring::LoopbackPlug;
    if (!cl.wiring.isEmpty()) {
        if (!cl.checkLines)
            return usage(Tr::tr("orvane-rs232c: --wiring is for --check-lines."));
        const std::optional<serial::Wiring> w = serial::ParseWiring(cl.wiring.toStdString());
        if (!w)
            return usage(Tr::tr("orvane-rs232c: --wiring takes loopback-plug, dtr-dsr or none, "
                                "not '%1'.")
                             .arg(cl.wiring));
        wiring = *w;
    }
    if (!cl.duration.isEmpty()) {
        const std::optional<long long> limit = durationMs(cl.duration);
        if (!limit)
            return usage(Tr::tr("orvane-rs232c: --for needs a duration such as 30s, 500ms, 2m "
                                "or 1h, not '%1'.")
                             .arg(cl.duration));
        plan.maxMs = *limit;
    }

    // Line settings: the command line, then the environment, then the Com's own in the
    // configuration file, then 8N1 without flow control at 1200 bits/s. A device given
    // directly is no Com: only the first two apply to it.
    bool badSetting = false;
    const auto settingsFor = [&](int comIndex) {
        serial::LineSettings s;
        ui::LineChoice choice;
        if (comIndex >= 0) {
            choice = ports.lineChoice(comIndex);
        } else {
            ui::PortMap::Given noFile = ports.given();
            noFile.configFile.clear();
            choice = ui::PortMap(noFile, {}).lineChoice(0);
        }
        for (const QString &problem : choice.problems) {
            printTo(stderr, QStringLiteral("orvane-rs232c: %1.\n").arg(problem));
            badSetting = true;
        }
        s.bitsPerSecond = choice.rate.value_or(1200);
        s.framing = choice.framing;
        s.flow = choice.flow;
        return s;
    };
    std::vector<RunLine> lines;
    QStringList coms = cl.ports;
    if (coms.isEmpty() && cl.devices.isEmpty())
        coms << QStringLiteral("Com1");
    for (const QString &given : coms) {
        const QString com = given.trimmed();
        bool ok = false;
        const int index = com.startsWith(u"com", Qt::CaseInsensitive) ? com.mid(3).toInt(&ok) : 0;
        if (!ok || index < 1 || index > serial::kPortCount)
            return usage(Tr::tr("orvane-rs232c: --port takes Com1 to Com4, not '%1'.").arg(com));
        lines.push_back(
            {com, ports.resolve(index - 1).device, settingsFor(index - 1), {}, {}, {}, {}, {}});
    }
    for (const QString &device : cl.devices)
        lines.push_back({device, device, settingsFor(-1), {}, {}, {}, {}, {}});
    // Wherever it came from, a setting that makes no sense runs nothing, as on the command
    // line: the line would run at what was not asked.
    if (badSetting)
        return kUsageExitCode;
    // One device given twice (under one name or two, such as a by-id link and its node)
    // would be refused as held by another program, which is this one.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
            struct stat a
            {
            }, b{};
            const bool same = lines[i].device == lines[j].device
                || (::stat(QFile::encodeName(lines[i].device).constData(), &a) == 0
                    && ::stat(QFile::encodeName(lines[j].device).constData(), &b) == 0
                    && S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev);
            if (same && !lines[i].device.isEmpty())
                return usage(
                    Tr::tr("orvane-rs232c: %1 and %2 are the same device: give each line once.")
                        .arg(lines[i].name, lines[j].name));
        }
    }
    const bool several = lines.size() > 1;
    // A text that names the line already (a message about its device) needs no prefix.
    const auto named = [several](const RunLine &l, const QString &text) {
        return several && !text.contains(l.name) ? l.name + QStringLiteral(": ") + text : text;
    };

    // SIGHUP (the terminal closed) must end the run like the others, through the close that
    // gives the port back; a closed pipe on standard output is seen as a write error instead
    // of killing the program with the port still taken.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return kRunPortTrouble;
    struct sigaction sa
    {
    };
    sa.sa_handler = &onSignal;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    const auto signalCame = [] {
        char byte = 0;
        return ::read(g_signalPipe[0], &byte, 1) == 1 ? int(byte) : 0;
    };

    // Opened one after the other; a signal gives a network open up at once.
    for (RunLine &l : lines) {
        serial::OpenResult opened
            = serial::OpenLine(l.device.toStdString(), l.settings, g_signalPipe[0]);
        if (const QString note
            = ui::DescribeLockScan(opened.error, serial::CurrentSystemPaths().lockDir);
            !note.isEmpty())
            printTo(stderr, QStringLiteral("orvane-rs232c: ") + named(l, note) + u'\n');
        if (!opened.line) {
            if (opened.error.kind == serial::OpenFailure::Cancelled) {
                const int signal = signalCame();
                return InterruptedExitCode(signal != 0 ? signal : SIGINT);
            }
            printTo(stderr,
                    named(l,
                          QCoreApplication::translate("TForm1",
                                                      "It is impossible to open serial port."))
                        + u'\n' + named(l, ui::DescribeOpenError(opened.error)) + u'\n');
            // A run of several lines measures all of them or none: the lines opened so far
            // close as they go.
            if (several)
                printTo(stderr,
                        Tr::tr("orvane-rs232c: no line ran: every line must open before any "
                               "runs.\n"));
            return kRunPortTrouble;
        }
        l.line = std::move(opened.line);
        l.applied = l.line->applied();
        // As the window starts: both boxes ticked, both lines off; stale input dropped.
        l.line->setModemLines(TIOCM_RTS | TIOCM_DTR, false);
        l.line->purgeInput();
    }

    if (cl.checkLines)
        return checkLines(lines, wiring, signalCame, named);
    for (RunLine &l : lines) {
        if (breakMs > 0) {
            const serial::Done d = serial::SendBreak(*l.line, breakMs, g_signalPipe[0]);
            if (d == serial::Done::Cancelled)
                return InterruptedExitCode(std::max(signalCame(), 1));
            if (d == serial::Done::Failed) {
                printTo(stderr,
                        named(l,
                              Tr::tr("%1 cannot send a BREAK (a pseudo-terminal or a raw "
                                     "TCP line has no line to hold): nothing was sent.")
                                  .arg(l.device))
                            + u'\n');
                return kRunPortTrouble;
            }
        }
        // The lines start dropped, as the window's ticked boxes have them.
        if (pulseBit != 0) {
            const serial::Done d = serial::Pulse(*l.line, pulseBit, false,
                                                 static_cast<int>(pulseMs), g_signalPipe[0]);
            if (d == serial::Done::Cancelled)
                return InterruptedExitCode(std::max(signalCame(), 1));
            if (d == serial::Done::Failed) {
                printTo(stderr,
                        named(l, Tr::tr("%1 has no modem lines: nothing was pulsed.").arg(l.device))
                            + u'\n');
                return kRunPortTrouble;
            }
        }
    }

    int writeError = 0;
    for (RunLine &l : lines) {
        l.runner = std::make_unique<engine::Runner>();
        l.record = std::make_unique<engine::RunRecorder>(logFile        ? logFile
                                                             : cl.trace ? stdout
                                                                        : nullptr,
                                                         cl.json);
        if (several)
            l.record->setName(l.name.toStdString());
        l.record->judge().setExpectation(expectation, plan.values.size());
        if (logFile) {
            // What the lines that follow came from, so that the log reads back on its own.
            const engine::LogHeader header{
                QCoreApplication::applicationVersion().toStdString(),
                l.device.toStdString(),
                l.applied && l.applied->bitsPerSecond > 0
                    ? serial::SettingsText(serial::LineSettings{
                        l.applied->bitsPerSecond, l.applied->framing, l.applied->flow})
                    : std::string("as the far port has it"),
                info.shortName,
                cl.pattern.isEmpty() ? "the byte list " + cl.bytes.toStdString()
                                     : cl.pattern.toStdString() + " of "
                        + std::to_string(plan.values.size()) + " bytes",
                cl.expect.trimmed().isEmpty() ? std::string("any")
                                              : cl.expect.trimmed().toStdString()};
            std::fputs(engine::FormatLogHeader(header, cl.json).c_str(), logFile);
        }
        // A run whose record is being lost must not carry on as if it were kept.
        l.record->onWriteError([&lines] {
            for (RunLine &other : lines)
                other.runner->stop();
        });
        engine::Plan own = plan;
        own.observer = l.record.get();
        l.runner->start(l.line.get(), std::move(own));
    }

    // Waits for every line's end; a signal ends them all.
    std::vector<pollfd> fds{{g_signalPipe[0], POLLIN, 0}};
    for (const RunLine &l : lines)
        fds.push_back({l.runner->notifyFd(), POLLIN, 0});
    std::size_t endedCount = 0;
    // The trace reaches its reader at least every 100 ms, not when the buffer fills.
    const bool tracing = logFile || cl.trace;
    while (endedCount < lines.size()) {
        if (::poll(fds.data(), fds.size(), tracing ? 100 : -1) < 0 && errno != EINTR)
            break;
        if (tracing) { // the lines share one stream
            std::lock_guard<std::mutex> lock(lines.front().runner->recordLock());
            lines.front().record->flushTrace();
        }
        if (fds[0].revents & POLLIN) {
            if (const int signal = signalCame(); signal != 0) {
                for (RunLine &l : lines)
                    l.runner->stop(signal);
            }
        }
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!(fds[i + 1].revents & POLLIN))
                continue;
            engine::Runner::News news = lines[i].runner->take();
            for (engine::Outcome &o : news.ended) {
                lines[i].outcome = std::move(o);
                ++endedCount;
            }
        }
    }

    int exitCode = kRunAllReplies;
    for (RunLine &l : lines) {
        const engine::Outcome &o = *l.outcome;
        l.runner.reset();
        l.line.reset(); // closed before the summary: the port is free when the summary shows
        // The trace's trouble is standard output's unless the trace went into the log.
        if (l.record->writeError() != 0 && !logFile)
            writeError = l.record->writeError();
        int code = kRunAllReplies;
        switch (o.ending) {
        case engine::Ending::Interrupted:
            code = InterruptedExitCode(o.signal);
            break;
        case engine::Ending::Stopped: // a write error ended it
        case engine::Ending::Stalled:
            code = kRunPortTrouble;
            break;
        case engine::Ending::Missed:
        case engine::Ending::Finished:
            // A reply damaged on the wire came, but not as sent: no pass either. A reply that
            // came whole but not as expected says the most.
            code = l.record->judge().mismatched() > 0 ? kRunReplyMismatch
                : o.missed || o.damaged > 0   ? kRunReplyMissing
                                              : kRunAllReplies;
            break;
        }
        if (o.ending == engine::Ending::Stalled)
            printTo(stderr,
                    named(l,
                          o.noLine ? Tr::tr("No port is open.")
                                   : Tr::tr("The device stopped taking bytes (disconnected?)."))
                        + u'\n');
        l.record->judge().dropped(o.dropped);
        exitCode = WorstExitCode(exitCode, code);
        const std::string summary
            = l.record->summary(o.cycles, o.seconds, code, o.ending == engine::Ending::Interrupted,
                                o.lineErrors, l.applied);
        if (logFile)
            std::fputs(summary.c_str(), logFile); // the log ends with it too; checked below
        if (writeError != 0)
            continue;
        if (!printTo(stdout, QString::fromStdString(summary)))
            writeError = errno != 0 ? errno : EIO;
    }
    int logError = 0;
    for (RunLine &l : lines) {
        if (logFile && l.record->writeError() != 0)
            logError = l.record->writeError();
    }
    if (logFile && logError == 0 && std::fflush(logFile) != 0)
        logError = errno;
    if (logError != 0) {
        printTo(stderr,
                Tr::tr("orvane-rs232c: the log %1 cannot be written (%2); the run was "
                       "ended.\n")
                    .arg(cl.log, QString::fromLocal8Bit(std::strerror(logError))));
        return kRunPortTrouble;
    }
    if (writeError == 0 && std::fflush(stdout) != 0)
        writeError = errno;
    if (writeError != 0) {
        printTo(stderr, outputTrouble(writeError));
        return kRunPortTrouble;
    }
    return exitCode;
}

} // namespace app
