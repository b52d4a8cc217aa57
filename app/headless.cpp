// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "app/headless.h"

#include "app/command_line.h"
#include "engine/adapter.h"
#include "engine/runner.h"
#include "engine/trace.h"
#include "serial/modem_lines.h"
#include "serial/port.h"
#include "serial/system.h"
#include "ui/port_map.h"
#include "ui/port_text.h"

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
    engine::Adapter adapter; // the driver behind it, and what it can report
};

// The lines of a run, and how each says what concerns it alone.
struct Lines
{
    std::vector<RunLine> all;
    // With several lines, a text about one of them names it first, unless it does already
    // (a message about its device).
    QString named(const RunLine &l, const QString &text) const
    {
        return all.size() > 1 && !text.contains(l.name) ? l.name + QStringLiteral(": ") + text
                                                        : text;
    }
    void say(std::FILE *to, const RunLine &l, const QString &text) const
    {
        printTo(to, named(l, text) + u'\n');
    }
};

int signalCame()
{
    char byte = 0;
    return ::read(g_signalPipe[0], &byte, 1) == 1 ? int(byte) : 0;
}

// SIGHUP (the terminal closed) must end the run like the others, through the close that
// gives the port back; a closed pipe on standard output is seen as a write error instead of
// killing the program with the port still taken.
bool catchSignals()
{
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction sa
    {
    };
    sa.sa_handler = &onSignal;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

// The lines to run, each with its settings: the command line, then the environment, then
// the Com's own in the configuration file, then 8N1 without flow control at 1200 bits/s (a
// device given directly is no Com: only the first two apply to it). Nothing, with the
// reasons said, when a setting makes no sense wherever it came from (the line would run at
// what was not asked) or one device is given twice (it would be refused as held by another
// program, which is this one).
std::optional<Lines> linesFor(const RunOptions &run, const ui::PortMap &ports)
{
    bool badSetting = false;
    const auto settingsFor = [&](int comIndex) {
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
        return choice.at(choice.rate.value_or(1200));
    };
    Lines lines;
    for (const int index : run.coms)
        lines.all.push_back({QStringLiteral("Com%1").arg(index + 1),
                             ports.resolve(index).device,
                             settingsFor(index),
                             {},
                             {},
                             {},
                             {},
                             {},
                             {}});
    for (const QString &device : run.devices)
        lines.all.push_back({device, device, settingsFor(-1), {}, {}, {}, {}, {}, {}});
    if (badSetting)
        return std::nullopt;
    // Under one name or two, such as a by-id link and its node.
    for (std::size_t i = 0; i < lines.all.size(); ++i) {
        for (std::size_t j = i + 1; j < lines.all.size(); ++j) {
            const RunLine &a = lines.all[i], &b = lines.all[j];
            struct stat sa
            {
            }, sb{};
            const bool same = a.device == b.device
                || (::stat(QFile::encodeName(a.device).constData(), &sa) == 0
                    && ::stat(QFile::encodeName(b.device).constData(), &sb) == 0
                    && S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev);
            if (same && !a.device.isEmpty()) {
                printTo(stderr,
                        Tr::tr("orvane-rs232c: %1 and %2 are the same device: give each "
                               "line once.\n")
                            .arg(a.name, b.name));
                return std::nullopt;
            }
        }
    }
    return lines;
}

// Opens the lines one after the other, as the window starts them: both lines off, stale
// input dropped; a signal gives a network open up at once. 0, or the exit code: a run of
// several lines measures all of them or none.
int openLines(Lines &lines, bool lowLatency)
{
    for (RunLine &l : lines.all) {
        // A driver that clamps a rate without saying so would run the line at another rate
        // than the one asked and read back: such a rate is refused before the open.
        l.adapter = engine::AdapterOf(l.device.toStdString());
        if (const std::optional<int> clamped
            = engine::ClampedRate(l.adapter, l.settings.bitsPerSecond)) {
            lines.say(stderr, l,
                      Tr::tr("The %1 driver cannot run %2 bits/s; it would clamp to %3 without "
                             "a word.")
                          .arg(QString::fromLatin1(l.adapter.facts->shown))
                          .arg(l.settings.bitsPerSecond)
                          .arg(*clamped));
            return kRunPortTrouble;
        }
        serial::OpenResult opened
            = serial::OpenLine(l.device.toStdString(), l.settings, g_signalPipe[0]);
        if (const QString note
            = ui::DescribeLockScan(opened.error, serial::CurrentSystemPaths().lockDir);
            !note.isEmpty())
            printTo(stderr, QStringLiteral("orvane-rs232c: ") + lines.named(l, note) + u'\n');
        if (!opened.line) {
            if (opened.error.kind == serial::OpenFailure::Cancelled) {
                const int signal = signalCame();
                return InterruptedExitCode(signal != 0 ? signal : SIGINT);
            }
            lines.say(
                stderr, l,
                QCoreApplication::translate("TForm1", "It is impossible to open serial port."));
            lines.say(stderr, l, ui::DescribeOpenError(opened.error));
            if (lines.all.size() > 1)
                printTo(stderr,
                        Tr::tr("orvane-rs232c: no line ran: every line must open before "
                               "any runs.\n"));
            return kRunPortTrouble;
        }
        l.line = std::move(opened.line);
        l.applied = l.line->applied();
        if (lowLatency) {
            if (const int err = l.line->setLowLatency(); err != 0)
                lines.say(stderr, l,
                          err == EPERM || err == EACCES
                              ? Tr::tr("Low latency is not allowed on this port; the run goes "
                                       "on without it.")
                              : Tr::tr("This port's driver has no low latency setting; the "
                                       "run goes on without it."));
            // What the latency timer is now, for the summary.
            l.adapter = engine::AdapterOf(l.device.toStdString());
        }
        l.line->setModemLines(TIOCM_RTS | TIOCM_DTR, false);
        l.line->purgeInput();
    }
    return 0;
}

// The check of the input lines on every line, instead of a run: the report on standard
// output, what did not follow on standard error. 0 when all followed, 1 when one did not, 2
// when a port reports no input lines.
int checkLines(Lines &lines, serial::Wiring wiring)
{
    int code = kRunAllReplies;
    for (RunLine &l : lines.all) {
        const serial::LineCheck check = serial::CheckLines(*l.line, wiring, g_signalPipe[0]);
        if (check.done == serial::Done::Cancelled)
            return InterruptedExitCode(std::max(signalCame(), 1));
        if (check.done == serial::Done::Failed) {
            lines.say(stderr, l,
                      Tr::tr("%1 cannot report its input lines (CTS, DSR, DCD, RI): a "
                             "pseudo-terminal or a raw TCP line has none.")
                          .arg(l.device));
            code = WorstExitCode(code, kRunPortTrouble);
            continue;
        }
        const ui::LineCheckText text = ui::DescribeLineCheck(check);
        for (const QString &line : text.report)
            lines.say(stdout, l, line);
        for (const QString &fault : text.faults)
            lines.say(stderr, l, fault);
        if (!check.passed())
            code = WorstExitCode(code, kRunReplyMissing);
    }
    return code;
}

// A BREAK and a pulse before the first cycle, where asked. 0, or the exit code of a port
// that cannot do them (nothing was sent) or of a signal.
int beforeFirstCycle(Lines &lines, const RunOptions &run)
{
    for (RunLine &l : lines.all) {
        if (run.breakMs > 0) {
            const serial::Done d = serial::SendBreak(*l.line, run.breakMs, g_signalPipe[0]);
            if (d == serial::Done::Cancelled)
                return InterruptedExitCode(std::max(signalCame(), 1));
            if (d == serial::Done::Failed) {
                lines.say(stderr, l,
                          Tr::tr("%1 cannot send a BREAK (a pseudo-terminal or a raw TCP line "
                                 "has no line to hold): nothing was sent.")
                              .arg(l.device));
                return kRunPortTrouble;
            }
        }
        // The lines start dropped, as the window's ticked boxes have them.
        if (run.pulseBit != 0) {
            const serial::Done d
                = serial::Pulse(*l.line, run.pulseBit, false, run.pulseMs, g_signalPipe[0]);
            if (d == serial::Done::Cancelled)
                return InterruptedExitCode(std::max(signalCame(), 1));
            if (d == serial::Done::Failed) {
                lines.say(stderr, l,
                          Tr::tr("%1 has no modem lines: nothing was pulsed.").arg(l.device));
                return kRunPortTrouble;
            }
        }
    }
    return 0;
}

// Starts every line's run, its trace into `trace` (the log, standard output or nowhere);
// a trace begins with what each line's lines come from (the device, the adapter and its
// driver), so that it reads back on its own.
void startRuns(Lines &lines, const RunOptions &run, std::FILE *trace, bool json)
{
    engine::Plan plan;
    plan.mode = run.mode;
    plan.values = run.values;
    plan.pauseMs = run.pauseMs;
    plan.maxCycles = run.maxCycles;
    plan.maxMs = run.maxMs;
    plan.drainAtEnd = true;
    for (RunLine &l : lines.all) {
        l.runner = std::make_unique<engine::Runner>();
        l.record = std::make_unique<engine::RunRecorder>(trace, json);
        l.record->setAdapter(l.adapter);
        l.record->setByteFormat(run.format);
        if (lines.all.size() > 1)
            l.record->setName(l.name.toStdString());
        l.record->judge().setExpectation(run.expectation, run.values.size());
        if (trace) {
            const engine::LogHeader header{
                QCoreApplication::applicationVersion().toStdString(),
                l.device.toStdString(),
                l.applied && l.applied->bitsPerSecond > 0
                    ? serial::SettingsText(serial::LineSettings{
                        l.applied->bitsPerSecond, l.applied->framing, l.applied->flow})
                    : std::string("as the far port has it"),
                engine::modeInfo(run.mode).shortName,
                run.patternText.isEmpty() ? "the byte list " + run.bytesText.toStdString()
                                          : run.patternText.toStdString() + " of "
                        + std::to_string(run.values.size()) + " bytes",
                run.expectText.isEmpty() ? std::string("any") : run.expectText.toStdString(),
                l.adapter};
            l.record->header(header);
        }
        // A run whose record is being lost must not carry on as if it were kept.
        l.record->onWriteError([&lines] {
            for (RunLine &other : lines.all)
                other.runner->stop();
        });
        engine::Plan own = plan;
        own.observer = l.record.get();
        own.waitForReturnMs = run.waitForReturnMs;
        // Without a trace on standard output, a gap's loss and return are still said there.
        if (run.waitForReturnMs && trace != stdout)
            l.record->setEvents(stdout);
        own.device = l.device.toStdString();
        own.settings = l.settings;
        own.modemLines = 0; // as the open left them: both dropped
        l.runner->start(l.line.get(), std::move(own));
    }
}

// Waits for every line's end; a signal ends them all. The trace reaches its reader at least
// every 100 ms, not when the buffer fills.
void waitForEnds(Lines &lines, bool tracing)
{
    std::vector<pollfd> fds{{g_signalPipe[0], POLLIN, 0}};
    for (const RunLine &l : lines.all)
        fds.push_back({l.runner->notifyFd(), POLLIN, 0});
    std::size_t ended = 0;
    while (ended < lines.all.size()) {
        if (::poll(fds.data(), fds.size(), tracing ? 100 : -1) < 0 && errno != EINTR)
            break;
        if (tracing) { // the lines share one stream
            std::lock_guard<std::mutex> lock(lines.all.front().runner->recordLock());
            lines.all.front().record->flushTrace();
        }
        if (fds[0].revents & POLLIN) {
            if (const int signal = signalCame(); signal != 0) {
                for (RunLine &l : lines.all)
                    l.runner->stop(signal);
            }
        }
        for (std::size_t i = 0; i < lines.all.size(); ++i) {
            if (!(fds[i + 1].revents & POLLIN))
                continue;
            for (engine::Outcome &o : lines.all[i].runner->take().ended) {
                lines.all[i].outcome = std::move(o);
                ++ended;
            }
        }
    }
}

// How a line's run ends as an exit code: a reply that came whole but not as expected says
// the most; a reply damaged on the wire came, but not as sent: no pass either.
int exitCodeOf(const engine::Outcome &o, const engine::Judge &judge)
{
    switch (o.ending) {
    case engine::Ending::Interrupted:
        return InterruptedExitCode(o.signal);
    case engine::Ending::Stopped: // a write error ended it
    case engine::Ending::Stalled:
        return kRunPortTrouble;
    case engine::Ending::Missed:
    case engine::Ending::Finished:
        break;
    }
    // A run the line dropped out of is no plain pass, even when all that came was right.
    return judge.mismatched() > 0   ? kRunReplyMismatch
        : o.missed || o.damaged > 0 ? kRunReplyMissing
        : judge.gaps().count > 0    ? kRunPassedAcrossGaps
                                    : kRunAllReplies;
}

// Each line's summary on standard output (and at the end of the log), with the port closed
// first so that it is free when the summary shows. The worst of the lines' exit codes, or
// the one of an output that could not be written.
int report(Lines &lines, const RunOptions &run, std::FILE *log)
{
    int exitCode = kRunAllReplies;
    int writeError = 0;
    for (RunLine &l : lines.all) {
        const engine::Outcome &o = *l.outcome;
        l.runner.reset();
        l.line.reset();
        // The trace's trouble is standard output's unless the trace went into the log.
        if (l.record->writeError() != 0 && !log)
            writeError = l.record->writeError();
        const int code = exitCodeOf(o, l.record->judge());
        if (o.ending == engine::Ending::Stalled)
            lines.say(stderr, l,
                      o.noLine ? Tr::tr("No port is open.")
                          : o.waitRanOut
                          ? Tr::tr("The device was lost and did not come back "
                                   "within %1 s.")
                                .arg(static_cast<double>(*run.waitForReturnMs) / 1000.0)
                          : Tr::tr("The device stopped taking bytes "
                                   "(disconnected?)."));
        l.record->judge().dropped(o.dropped);
        exitCode = WorstExitCode(exitCode, code);
        const std::string summary
            = l.record->summary(o.cycles, o.seconds, code, o.ending == engine::Ending::Interrupted,
                                o.lineErrors, l.applied);
        if (log)
            std::fputs(summary.c_str(), log); // the log ends with it too; checked below
        if (writeError == 0 && !printTo(stdout, QString::fromStdString(summary)))
            writeError = errno != 0 ? errno : EIO;
    }
    int logError = 0;
    for (const RunLine &l : lines.all) {
        if (log && l.record->writeError() != 0)
            logError = l.record->writeError();
    }
    if (log && logError == 0 && std::fflush(log) != 0)
        logError = errno;
    if (logError != 0) {
        printTo(stderr,
                Tr::tr("orvane-rs232c: the log %1 cannot be written (%2); the run was "
                       "ended.\n")
                    .arg(run.log, QString::fromLocal8Bit(std::strerror(logError))));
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

} // namespace

int RunHeadless(const CommandLine &cl, const ui::PortMap &ports)
{
    const RunOptions &run = cl.run;
    std::optional<Lines> lines = linesFor(run, ports);
    if (!lines)
        return kUsageExitCode;
    // The trace into a file the user names: only a regular file, never through a link.
    std::FILE *logFile = nullptr;
    if (!run.log.isEmpty()) {
        engine::LogOpenError err;
        logFile = engine::OpenLog(QFile::encodeName(run.log).toStdString(), false, false, err);
        if (!logFile) {
            printTo(stderr,
                    Tr::tr("orvane-rs232c: the log %1 cannot be written: %2\n")
                        .arg(run.log, ui::DescribeLogError(err)));
            return kRunPortTrouble;
        }
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> logOwner(logFile, &std::fclose);
    if (!catchSignals())
        return kRunPortTrouble;
    if (const int code = openLines(*lines, run.lowLatency); code != 0)
        return code;
    if (run.checkLines)
        return checkLines(*lines, run.wiring);
    if (const int code = beforeFirstCycle(*lines, run); code != 0)
        return code;
    startRuns(*lines, run, logFile ? logFile : cl.trace ? stdout : nullptr, cl.json);
    waitForEnds(*lines, logFile || cl.trace);
    return report(*lines, run, logFile);
}

} // namespace app
