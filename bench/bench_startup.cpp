// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// Start-up and idle cost under a private Xvfb: time from launch to the mapped main window,
// resident memory once it is up, and CPU time and wake-ups over an idle stretch with the
// port open. Compared with a bare Qt 6 window built here and, when installed, CuteCom.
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
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/select.h>
#include <unistd.h>
#include <vector>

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

// Waits for a top-level window titled `prefix...` to be mapped.
bool waitForMap(Display *dpy, const QString &prefix, int timeoutMs)
{
    const double end = NowMs() + timeoutMs;
    while (NowMs() < end) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == MapNotify && titleMatches(dpy, ev.xmap.window, prefix))
                return true;
        }
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(ConnectionNumber(dpy), &fds);
        timeval tv{0, 5000};
        ::select(ConnectionNumber(dpy) + 1, &fds, nullptr, nullptr, &tv);
    }
    return false;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void measure(const XSession &x, Display *dpy, const Program &p, const std::string &com1,
             int launches, int idleSeconds)
{
    std::vector<double> times, rss;
    for (int i = 0; i < launches; ++i) {
        QProcess proc;
        QProcessEnvironment env = x.environment();
        env.insert(QStringLiteral("ORVANE_COM1"), QString::fromStdString(com1));
        proc.setProcessEnvironment(env);
        proc.setStandardErrorFile(QProcess::nullDevice());
        XSync(dpy, True); // forget earlier map events
        const double t0 = NowMs();
        proc.start(p.binary, p.args);
        if (!proc.waitForStarted(5000) || !waitForMap(dpy, p.titlePrefix, 10000)) {
            std::printf("%s: window did not appear\n", qPrintable(p.label));
            return;
        }
        times.push_back(NowMs() - t0);
        QThread::msleep(500);
        rss.push_back(static_cast<double>(statusField(proc.processId(), "VmRSS")));

        if (i == launches - 1 && idleSeconds > 0) {
            const long cpu0 = cpuTicks(proc.processId()), wake0 = wakeups(proc.processId());
            QThread::sleep(static_cast<unsigned long>(idleSeconds));
            const long cpu1 = cpuTicks(proc.processId()), wake1 = wakeups(proc.processId());
            std::printf("%-10s idle %d s: CPU %.0f ms, wake-ups %ld (%.1f/s)\n",
                        qPrintable(p.label), idleSeconds,
                        static_cast<double>(cpu1 - cpu0) * 1000.0
                            / static_cast<double>(::sysconf(_SC_CLK_TCK)),
                        wake1 - wake0, static_cast<double>(wake1 - wake0) / idleSeconds);
        }
        proc.terminate();
        if (!proc.waitForFinished(5000))
            proc.kill();
        proc.waitForFinished(2000);
    }
    std::printf("%-10s start to mapped window: median %.0f ms (min %.0f, max %.0f) over %d; "
                "resident memory median %.1f MiB\n",
                qPrintable(p.label), median(times), *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()), launches, median(rss) / 1024.0);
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

    for (const Program &p : programs)
        measure(x, dpy, p, peer.path(), launches, idle);
    XCloseDisplay(dpy);
    return 0;
}
