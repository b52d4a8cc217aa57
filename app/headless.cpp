// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "app/headless.h"

#include "app/command_line.h"
#include "serial/port.h"
#include "serial/system.h"
#include "ui/byte_list.h"
#include "ui/cycles.h"
#include "ui/port_map.h"
#include "ui/port_text.h"
#include "ui/trace.h"

#include <QCoreApplication>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

namespace {

struct Tr
{
    Q_DECLARE_TR_FUNCTIONS(Headless)
};

// The signal that ends the run, 0 while none came.
volatile std::sig_atomic_t g_interrupted = 0;

void onInterrupt(int signal)
{
    g_interrupted = signal;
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

std::optional<int> modeIndex(const QString &name)
{
    for (int i = 0; i < kModeCount; ++i) {
        if (name.compare(QString::fromLatin1(kModes[i].caption), Qt::CaseInsensitive) == 0
            || name.compare(QString::fromLatin1(kModes[i].shortName), Qt::CaseInsensitive) == 0)
            return i;
    }
    return std::nullopt;
}

std::optional<int> rateIndex(const QString &text)
{
    bool ok = false;
    const int bps = text.toInt(&ok);
    for (int i = 0; ok && i < kRateCount; ++i) {
        if (RateForIndex(i) == bps)
            return i;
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

double nowSeconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The pause between cycles; Ctrl+C cuts it short. No pause costs no system call.
void pauseFor(int ms)
{
    if (ms <= 0)
        return;
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    while (!g_interrupted && ::nanosleep(&left, &left) != 0 && errno == EINTR) { }
}

// A run goes on until a signal ends it, or until its trace can no longer be written: a run
// whose record is being lost must not carry on as if it were kept.
class Recorder : public RunRecorder
{
public:
    using RunRecorder::RunRecorder;
    bool keepGoing() override { return !g_interrupted && writeError() == 0; }
};

QString outputTrouble(int error)
{
    return Tr::tr("orvane-rs232c: standard output cannot be written (%1); the run was ended.\n")
        .arg(QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace

int RunHeadless(const CommandLine &cl, const PortMap &ports)
{
    const std::optional<int> mode = modeIndex(cl.mode);
    if (!mode)
        return usage(Tr::tr("orvane-rs232c: unknown mode '%1': use single, single-receive, "
                            "continuous, continuous-receive, or the mode's name in the window.")
                         .arg(cl.mode));
    const ModeInfo &info = kModes[*mode];
    const std::optional<int> rate = rateIndex(cl.rate);
    if (!rate)
        return usage(Tr::tr("orvane-rs232c: the rate must be one of 1200, 2400, 4800, 9600, "
                            "19200, 38400, 57600, 115200, not '%1'.")
                         .arg(cl.rate));
    // The window's rules, and its messages, for the pause and the byte values.
    const StartInput in = ReadStartInput(cl.pause, cl.bytes);
    for (std::size_t i = 0; i < in.troubles.size(); ++i)
        printTo(stderr,
                StartTroubleText(in.troubles[i]) + u'\n'
                    + StartCulpritText(in.troubles[i], in.culprits[i]) + u'\n');
    if (!in.troubles.empty())
        return kUsageExitCode;
    long long cycles = info.continuous ? -1 : 1;
    std::optional<long long> limitMs;
    if ((!cl.cycles.isEmpty() || !cl.duration.isEmpty()) && !info.continuous)
        return usage(Tr::tr("orvane-rs232c: --cycles and --for are for the continuous modes."));
    if (!cl.cycles.isEmpty()) {
        bool ok = false;
        cycles = cl.cycles.toLongLong(&ok);
        if (!ok || cycles < 1)
            return usage(Tr::tr("orvane-rs232c: --cycles needs a whole number of at least 1."));
    }
    if (!cl.duration.isEmpty()) {
        limitMs = durationMs(cl.duration);
        if (!limitMs)
            return usage(Tr::tr("orvane-rs232c: --for needs a duration such as 30s, 500ms, 2m "
                                "or 1h, not '%1'.")
                             .arg(cl.duration));
    }
    if (!cl.device.isEmpty() && !cl.port.isEmpty())
        return usage(Tr::tr("orvane-rs232c: give --port or --device, not both."));
    QString device = cl.device;
    if (device.isEmpty()) {
        const QString com = cl.port.isEmpty() ? QStringLiteral("Com1") : cl.port.trimmed();
        bool ok = false;
        const int index = com.startsWith(u"com", Qt::CaseInsensitive) ? com.mid(3).toInt(&ok) : 0;
        if (!ok || index < 1 || index > kComCount)
            return usage(Tr::tr("orvane-rs232c: --port takes Com1 to Com4, not '%1'.").arg(com));
        device = ports.resolve(index - 1).device;
    }

    struct sigaction sa
    {
    };
    sa.sa_handler = &onInterrupt;
    // SIGHUP (the terminal closed) must end the run like the others, through the close that
    // gives the port back; a closed pipe on standard output is seen as a write error instead
    // of killing the program with the port still taken.
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    // Ctrl+C gives up a reply wait within the service interval.
    SetWaitHook([] { return !g_interrupted; });

    Status = kStatusOk;
    OpenDevice(device.toStdString(), *rate);
    if (const QString note = DescribeLockScan(LastOpenError(), CurrentSystemPaths().lockDir);
        !note.isEmpty())
        printTo(stderr, QStringLiteral("orvane-rs232c: ") + note + u'\n');
    if (Status != kStatusOk) {
        printTo(stderr,
                QCoreApplication::translate("TForm1", "It is impossible to open serial port.")
                    + u'\n' + DescribeOpenError(LastOpenError()) + u'\n');
        return kRunPortTrouble;
    }
    PortOpen = true;
    // As the window starts: both boxes ticked, both lines off; stale input dropped.
    SetRtsLine(true);
    SetDtrLine(true);
    DiscardInput();

    Recorder run(cl.trace ? stdout : nullptr, cl.json);
    int exitCode = kRunAllReplies;
    long long done = 0;
    const double start = nowSeconds();
    bool interrupted = false;
    for (;;) {
        const CycleResult r
            = info.run(in.values.data(), static_cast<std::uint32_t>(in.values.size()), &run);
        ++done;
        if (r.interrupted || run.writeError() != 0) {
            interrupted = run.writeError() == 0;
            break;
        }
        if (r.stalled) {
            printTo(stderr, Tr::tr("The device stopped taking bytes (disconnected?).\n"));
            exitCode = kRunPortTrouble;
            break;
        }
        if (r.missed) {
            exitCode = kRunReplyMissing;
            if (info.continuous)
                break; // as in the window: the first missing reply ends the run
        }
        if (!info.continuous || (cycles > 0 && done >= cycles)
            || (limitMs && (nowSeconds() - start) * 1000.0 >= static_cast<double>(*limitMs)))
            break;
        if (g_interrupted) {
            interrupted = true;
            break;
        }
        // An empty list still cycles, but never faster than the window's 50 ms.
        pauseFor(in.values.empty() ? std::max(*in.interval, 50) : *in.interval);
        if (g_interrupted) {
            interrupted = true;
            break;
        }
    }
    // What is still queued for the line goes out before the port is closed, as long as the
    // line keeps taking it (a stuck line, or Ctrl+C, ends the wait); what is left then is
    // dropped and not counted as sent.
    if (!interrupted && exitCode != kRunPortTrouble)
        DrainOutput([] { return !g_interrupted; });
    run.dropped(DiscardOutput());
    const double seconds = nowSeconds() - start;
    SetWaitHook({});
    ClosePort();
    if (interrupted)
        exitCode = InterruptedExitCode(g_interrupted != 0 ? int(g_interrupted) : SIGINT);
    int writeError = run.writeError();
    if (writeError == 0 && std::fflush(stdout) != 0)
        writeError = errno;
    if (writeError == 0) {
        errno = 0;
        if (!printTo(stdout,
                     QString::fromStdString(run.summary(static_cast<std::uint64_t>(done), seconds,
                                                        exitCode, interrupted))))
            writeError = errno != 0 ? errno : EIO;
    }
    if (writeError != 0) {
        printTo(stderr, outputTrouble(writeError));
        return kRunPortTrouble;
    }
    return exitCode;
}
