// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// Start-up and idle cost under a private Xvfb: time from launch to the mapped main window
// and to its first picture (the first drawing into it, seen through the X DAMAGE
// extension), resident memory once it is up, and CPU time and wake-ups over an idle stretch with
// the port open. Compared with a bare Qt 6 window built here and, when installed, CuteCom.
//
//   bench_startup [LAUNCHES [IDLE_SECONDS]]   defaults 10 and 10

#include "tests/pty_fixture.h"
#include "tests/x_session.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/select.h>
#include <unistd.h>
#include <vector>

// The parts under test, by their plain names.

#ifndef ORVANE_BARE_WINDOW_BINARY
#error "ORVANE_BARE_WINDOW_BINARY must name the bare window program"
#endif

namespace {

struct Program
{
    QString label;
    QString binary;
    QStringList args;
    QString titlePrefix;
};

struct Sample
{
    double startMs = -1;
    double pictureMs = -1;
    long rssKiB = -1;
};

long statusField(qint64 pid, const char *field)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// utime + stime in clock ticks.
long cpuTicks(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray all = f.readAll();
    const QList<QByteArray> fields = all.mid(all.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLong() + fields[12].toLong() : -1;
}

long wakeups(qint64 pid)
{
    return statusField(pid, "voluntary_ctxt_switches")
        + statusField(pid, "nonvoluntary_ctxt_switches");
}

bool titleMatches(Display *dpy, Window w, const QString &prefix)
{
    char *name = nullptr;
    bool match = false;
    if (XFetchName(dpy, w, &name) && name) {
        match = QString::fromLocal8Bit(name).startsWith(prefix);
        XFree(name);
    }
    return match;
}

int g_damageEvents = 0; // the DAMAGE extension's first event number

// Windows the program creates may be input-only, which DAMAGE refuses: such errors are
// expected here and say nothing about the program.
int ignoreErrors(Display *, XErrorEvent *)
{
    return 0;
}

// Waits for a top-level window titled `prefix...` to be mapped and then drawn into. A window
// that maps before it has measured any text (a bare window) pays for its fonts after the map,
// before its first picture; the picture is what a user waits for.
struct Shown
{
    double mapMs = -1;
    double pictureMs = -1;
};
Shown waitForPicture(Display *dpy, const QString &prefix, double t0, int timeoutMs)
{
    Shown shown;
    std::vector<std::pair<Window, Damage>> watched;
    Window mapped = 0;
    const double end = NowMs() + timeoutMs;
    while (NowMs() < end && shown.pictureMs < 0) {
        while (XPending(dpy) && shown.pictureMs < 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == CreateNotify) {
                // Watched from its creation, so no drawing into it is missed.
                watched.emplace_back(
                    ev.xcreatewindow.window,
                    XDamageCreate(dpy, ev.xcreatewindow.window, XDamageReportNonEmpty));
            } else if (ev.type == MapNotify && mapped == 0
                       && titleMatches(dpy, ev.xmap.window, prefix)) {
                mapped = ev.xmap.window;
                shown.mapMs = NowMs() - t0;
            } else if (ev.type == g_damageEvents + XDamageNotify) {
                const auto *d = reinterpret_cast<const XDamageNotifyEvent *>(&ev);
                if (mapped != 0 && d->drawable == mapped)
                    shown.pictureMs = NowMs() - t0;
            }
        }
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(ConnectionNumber(dpy), &fds);
        timeval tv{0, 5000};
        ::select(ConnectionNumber(dpy) + 1, &fds, nullptr, nullptr, &tv);
    }
    for (const auto &[window, damage] : watched)
        XDamageDestroy(dpy, damage);
    XSync(dpy, False);
    return shown;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One launch: time to the mapped window and resident memory half a second later; with
// `idleSeconds`, also the CPU time and wake-ups of an idle stretch after that.
Sample launchOnce(const XSession &x, Display *dpy, const Program &p, const std::string &com1,
                  int idleSeconds)
{
    Sample s;
    QProcess proc;
    QProcessEnvironment env = x.environment();
    env.insert(QStringLiteral("ORVANE_COM1"), QString::fromStdString(com1));
    // The other Coms point at nothing: the machine's own ports are none of a benchmark's
    // business (on our machines /dev/ttyS0 is the console).
    for (int i = 2; i <= 4; ++i)
        env.insert(QStringLiteral("ORVANE_COM%1").arg(i), QStringLiteral("/dev/orvane-absent"));
    proc.setProcessEnvironment(env);
    proc.setStandardErrorFile(QProcess::nullDevice());
    XSync(dpy, True); // forget earlier map events
    const double t0 = NowMs();
    proc.start(p.binary, p.args);
    if (!proc.waitForStarted(5000))
        return s;
    const Shown shown = waitForPicture(dpy, p.titlePrefix, t0, 10000);
    if (shown.mapMs < 0)
        return s;
    s.startMs = shown.mapMs;
    s.pictureMs = shown.pictureMs;
    QThread::msleep(500);
    s.rssKiB = statusField(proc.processId(), "VmRSS");
    if (idleSeconds > 0) {
        const long cpu0 = cpuTicks(proc.processId()), wake0 = wakeups(proc.processId());
        QThread::sleep(static_cast<unsigned long>(idleSeconds));
        const long cpu1 = cpuTicks(proc.processId()), wake1 = wakeups(proc.processId());
        std::printf("%-10s idle %d s: CPU %.0f ms, wake-ups %ld (%.1f/s)\n", qPrintable(p.label),
                    idleSeconds,
                    static_cast<double>(cpu1 - cpu0) * 1000.0
                        / static_cast<double>(::sysconf(_SC_CLK_TCK)),
                    wake1 - wake0, static_cast<double>(wake1 - wake0) / idleSeconds);
    }
    proc.terminate();
    if (!proc.waitForFinished(5000))
        proc.kill();
    proc.waitForFinished(2000);
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const int launches = args.size() > 1 ? args[1].toInt() : 10;
    const int idle = args.size() > 2 ? args[2].toInt() : 10;

    XSession x;
    if (!x.ok()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    Display *dpy = XOpenDisplay(x.display().toLocal8Bit().constData());
    if (!dpy)
        return 1;
    int damageErrors = 0;
    if (!XDamageQueryExtension(dpy, &g_damageEvents, &damageErrors)) {
        std::fprintf(stderr, "the X server has no DAMAGE extension\n");
        return 1;
    }
    XSetErrorHandler(&ignoreErrors);
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    LoopbackPeer peer;

    std::vector<Program> programs{
        {QStringLiteral("bare Qt"),
         QStringLiteral(ORVANE_BARE_WINDOW_BINARY),
         {},
         QStringLiteral("Bare Qt window")},
        {QStringLiteral("this tool"),
         QStringLiteral(ORVANE_APP_BINARY),
         {},
         QStringLiteral("Orvane_RS-232C")},
    };
    if (QFile::exists(QStringLiteral("/usr/bin/cutecom")))
        programs.push_back({QStringLiteral("CuteCom"),
                            QStringLiteral("/usr/bin/cutecom"),
                            {},
                            QStringLiteral("CuteCom")});
    else
        std::printf("CuteCom is not installed: the optional peer is left out\n");

    // Launches take turns, so a machine that slows down meanwhile slows all of them alike.
    std::vector<std::vector<double>> times(programs.size()), pictures(programs.size()),
        rss(programs.size());
    for (int i = 0; i < launches; ++i) {
        for (std::size_t k = 0; k < programs.size(); ++k) {
            const Sample s = launchOnce(x, dpy, programs[k], peer.path(), 0);
            if (s.startMs >= 0) {
                times[k].push_back(s.startMs);
                if (s.pictureMs >= 0)
                    pictures[k].push_back(s.pictureMs);
                rss[k].push_back(static_cast<double>(s.rssKiB));
            }
        }
    }
    for (std::size_t k = 0; k < programs.size(); ++k) {
        if (times[k].empty()) {
            std::printf("%s: the window did not appear\n", qPrintable(programs[k].label));
            continue;
        }
        std::printf("%-10s start to mapped window: median %.0f ms (min %.0f, max %.0f) over %zu, "
                    "ratio to bare Qt %.2f (goal <= 1.30); resident memory median %.1f MiB "
                    "(goal <= 32)\n",
                    qPrintable(programs[k].label), median(times[k]),
                    *std::min_element(times[k].begin(), times[k].end()),
                    *std::max_element(times[k].begin(), times[k].end()), times[k].size(),
                    median(times[k]) / median(times[0]), median(rss[k]) / 1024.0);
        if (!pictures[k].empty() && !pictures[0].empty())
            std::printf("%-10s start to first picture: median %.0f ms (min %.0f, max %.0f) over "
                        "%zu, ratio to bare Qt %.2f (goal <= 1.20)\n",
                        qPrintable(programs[k].label), median(pictures[k]),
                        *std::min_element(pictures[k].begin(), pictures[k].end()),
                        *std::max_element(pictures[k].begin(), pictures[k].end()),
                        pictures[k].size(), median(pictures[k]) / median(pictures[0]));
    }
    if (idle > 0) {
        for (const Program &p : programs)
            launchOnce(x, dpy, p, peer.path(), idle);
    }
    XCloseDisplay(dpy);
    return 0;
}
