// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// The two waits users feel: the reply time-out and the pause between cycles.
//
//   bench_timing [TIMEOUTS [CYCLES]]   defaults 5 time-outs and 100 cycles of 100 ms
//
// Reply time-out: ReceiveByte on a pty that never answers, against a bare 4000 ms poll on the
// same pty. Pause: when the bytes of "Continuous Transmit" of one value with a pause of 100 ms
// went out (the trace's times), against a bare chain of 100 ms precise timers.

#include "serial/port.h"
#include "tests/pty_fixture.h"
#include "ui/main.h"
#include "ui/vcl/timer.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <poll.h>
#include <vector>

// The parts under test, by their plain names.
using namespace engine;
using namespace serial;
using namespace ui;

namespace {

struct Summary
{
    double min, median, p95, max;
};

Summary summarize(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) {
        return v[std::min(v.size() - 1,
                          static_cast<std::size_t>(q * static_cast<double>(v.size())))];
    };
    return {v.front(), at(0.5), at(0.95), v.back()};
}

void replyTimeout(int rounds)
{
    PtyPair pty;
    UsePorts({pty.path()});
    Status = 0;
    OpenPort(0, 0);
    std::vector<double> tool, bare;
    for (int i = 0; i < rounds; ++i) {
        Status = 0;
        double t0 = NowMs();
        ReceiveByte();
        tool.push_back(NowMs() - t0);
        pollfd pfd{PortFd(), POLLIN, 0};
        t0 = NowMs();
        ::poll(&pfd, 1, 4000);
        bare.push_back(NowMs() - t0);
    }
    ClosePort();
    const Summary t = summarize(tool), b = summarize(bare);
    std::printf("reply time-out over %d waits, ms: min %.1f, median %.1f, max %.1f "
                "(goal 4000 <= t < 4050); bare poll median %.1f; ratio %.4f\n",
                rounds, t.min, t.median, t.max, b.median, t.median / b.median);
}

void pauseAccuracy(int cycles)
{
    PtyPair pty;
    UsePorts({pty.path()});
    TForm1 form;
    // The trace says when each cycle's byte went out, on the runner's own clock.
    std::FILE *trace = std::tmpfile();
    form.setTrace(trace, true);
    form.Edit1->setText(QStringLiteral("85"));
    form.Edit3->setText(QStringLiteral("100"));
    form.ComboBox3->setCurrentIndex(2);
    form.Button1->click();
    std::size_t seen = 0;
    while (seen < static_cast<std::size_t>(cycles) + 1) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        seen += pty.read(64, 0).size(); // keep the pty drained, as a device would
    }
    form.Button2->click();
    form.FormClose();
    std::rewind(trace);
    std::vector<double> sentAt;
    char line[256];
    while (std::fgets(line, sizeof line, trace)) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray(line)).object();
        if (o[u"dir"].toString() == u"out")
            sentAt.push_back(o[u"t"].toDouble() * 1000.0);
    }
    std::fclose(trace);
    std::vector<double> err;
    for (std::size_t i = 1; i < sentAt.size(); ++i)
        err.push_back(sentAt[i] - (sentAt[i - 1] + 100.0));

    // Baseline: the same chain of 100 ms precise single shots with nothing else to do.
    std::vector<double> bareErr;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    double armedAt = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        bareErr.push_back(NowMs() - (armedAt + 100.0));
        armedAt = NowMs();
        if (bareErr.size() < err.size())
            timer.start(100);
    });
    armedAt = NowMs();
    timer.start(100);
    while (bareErr.size() < err.size())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    const Summary e = summarize(err), b = summarize(bareErr);
    std::printf("pause of 100 ms over %zu cycles, error ms: min %.2f, median %.2f, p95 %.2f, "
                "max %.2f (goal p95 <= 1); bare timer chain: median %.2f, p95 %.2f\n",
                err.size(), e.min, e.median, e.p95, e.max, b.median, b.p95);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const int timeouts = args.size() > 1 ? args[1].toInt() : 5;
    const int cycles = args.size() > 2 ? args[2].toInt() : 100;
    if (timeouts > 0)
        replyTimeout(timeouts);
    if (cycles > 0)
        pauseAccuracy(cycles);
    return 0;
}
