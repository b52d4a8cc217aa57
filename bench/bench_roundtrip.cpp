// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// Round trips per second of "Continuous Transmit and Receive" (128 values, pause 0) driven
// through the real window handlers against the loopback device, next to a bare loop doing
// the same write + poll + read on the same kind of pty.
//
//   bench_roundtrip                 the comparison (3 rounds of each, medians)
//   bench_roundtrip --soak N        N round trips through the window, then peer figures and
//                                   resident memory at the start and the end
//   bench_roundtrip --trace CYCLES  runs CYCLES cycles and prints the port's descriptor, for
//                                   counting system calls under strace

#include "serial/port.h"
#include "tests/pty_fixture.h"
#include "ui/main.h"
#include "ui/vcl/trouble.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

// The parts under test, by their plain names.
using namespace engine;
using namespace serial;
using namespace ui;
using namespace vcl;

namespace {

constexpr int kRoundSeconds = 3;

long rssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// 128 values in 255 characters: the longest list the byte-list edit takes.
QString longestList()
{
    QString text;
    for (int i = 0; i < 128; ++i) {
        if (i)
            text += u' ';
        text += QString::number(i % 10);
    }
    return text;
}

double bareLoop(const std::string &path, double seconds)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    ::tcflush(fd, TCIOFLUSH);
    QElapsedTimer clock;
    clock.start();
    long trips = 0;
    unsigned char b = 0;
    while (static_cast<double>(clock.elapsed()) < seconds * 1000) {
        for (int i = 0; i < 128; ++i, ++trips) {
            b = static_cast<unsigned char>(i % 10);
            if (::write(fd, &b, 1) != 1)
                std::abort();
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 4000) != 1 || ::read(fd, &b, 1) != 1)
                std::abort();
        }
    }
    const double rate = static_cast<double>(trips) * 1000.0 / static_cast<double>(clock.elapsed());
    ::close(fd);
    return rate;
}

struct WindowRun
{
    double rate = 0;
    std::uint32_t sent = 0;
    int messages = 0;
};

// Runs the window in "Continuous Transmit and Receive" until `until` says stop. The rate is
// what the far end read, from Start to Stop.
template<typename Until>
WindowRun windowLoop(TForm1 &form, LoopbackPeer &peer, Until until)
{
    int messages = 0;
    SetTroubleSinkForTesting([&](const TroubleMessage &) { ++messages; });
    form.Edit1->setText(longestList());
    form.Edit3->setText(QStringLiteral("0"));
    form.ComboBox3->setCurrentIndex(3);
    SentTotal = 0;
    const long before = peer.bytesRead();
    form.Button1->click();
    QElapsedTimer clock;
    clock.start();
    // Waiting for events as the application's loop would: a loop that spins here keeps a core
    // awake and flatters the run.
    while (!until(clock) && messages == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    form.Button2->click();
    const double ms = static_cast<double>(clock.elapsed());
    while (form.running())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const auto sent = static_cast<std::uint32_t>(peer.bytesRead() - before);
    SetTroubleSinkForTesting({});
    return {static_cast<double>(sent) * 1000.0 / ms, sent, messages};
}

// Several lines at once without a window: the program with N loopback devices, each line's
// round trips per second from its summary.
std::vector<double> linesAtOnce(int count)
{
    std::vector<std::unique_ptr<LoopbackPeer>> peers;
    QStringList args{QStringLiteral("--headless"),
                     QStringLiteral("--mode"),
                     QStringLiteral("continuous-receive"),
                     QStringLiteral("--bytes"),
                     longestList(),
                     QStringLiteral("--pause"),
                     QStringLiteral("0"),
                     QStringLiteral("--for"),
                     QStringLiteral("%1s").arg(kRoundSeconds),
                     QStringLiteral("--json")};
    for (int i = 0; i < count; ++i) {
        peers.push_back(std::make_unique<LoopbackPeer>());
        args << QStringLiteral("--device") << QString::fromStdString(peers.back()->path());
    }
    QProcess p;
    p.start(QStringLiteral(ORVANE_APP_BINARY), args);
    p.waitForFinished(60000);
    std::vector<double> rates;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        const QJsonObject s = QJsonDocument::fromJson(line).object()[u"summary"].toObject();
        if (!s.isEmpty())
            rates.push_back(s[u"replies"].toDouble() / s[u"duration_s"].toDouble());
    }
    return rates;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();

    LoopbackPeer peer;
    if (!peer.ok()) {
        std::fprintf(stderr, "loopback device did not start\n");
        return 1;
    }
    UsePorts({peer.path()});

    if (args.size() >= 3 && args[1] == u"--soak") {
        const std::uint32_t target = args[2].toUInt();
        const bool plot = args.size() > 3 && args[3] == u"--plot";
        TForm1 form;
        if (plot) {
            form.show();
            form.showPanel(true); // the reply-time plot drawn all along
        }
        long firstRss = -1;
        const WindowRun run = windowLoop(form, peer, [&](const QElapsedTimer &) {
            if (firstRss < 0 && SentTotal >= 10000)
                firstRss = rssKiB();
            return SentTotal >= target;
        });
        const long lastRss = rssKiB();
        form.FormClose();
        std::printf("round trips%s: %u at %.0f/s, trouble messages: %d\n",
                    plot ? " with the panel shown (plot, exchanges)" : "", run.sent, run.rate,
                    run.messages);
        std::printf("peer: %s\n", peer.stop().c_str());
        std::printf("resident memory after 10000: %ld KiB, at the end: %ld KiB\n", firstRss,
                    lastRss);
        return run.messages == 0 ? 0 : 1;
    }

    if (args.size() == 3 && args[1] == u"--trace") {
        const std::uint32_t cycles = args[2].toUInt();
        TForm1 form;
        std::fprintf(stderr, "port fd %d\n", PortFd());
        const WindowRun run = windowLoop(
            form, peer, [&](const QElapsedTimer &) { return SentTotal >= cycles * 128; });
        std::fprintf(stderr, "bytes sent %u\n", run.sent);
        form.FormClose();
        return 0;
    }

    std::vector<double> bare, tool, plotted;
    const auto forARound = [](const QElapsedTimer &c) {
        return c.elapsed() >= kRoundSeconds * 1000;
    };
    for (int round = 0; round < 3; ++round) {
        bare.push_back(bareLoop(peer.path(), kRoundSeconds));
        {
            TForm1 form;
            tool.push_back(windowLoop(form, peer, forARound).rate);
            form.FormClose();
        }
        // The same with the panel shown: the plot of reply times redrawn and the table of
        // exchanges filled as the run goes.
        TForm1 form;
        form.show();
        form.showPanel(true);
        plotted.push_back(windowLoop(form, peer, forARound).rate);
        form.FormClose();
        std::printf("round %d: bare loop %.0f/s, tool %.0f/s, tool with the panel shown (plot, "
                    "exchanges) %.0f/s\n",
                    round + 1, bare.back(), tool.back(), plotted.back());
    }
    const double b = median(bare), t = median(tool), p = median(plotted);
    std::printf("round trips/s (median of 3 x %d s): bare loop %.0f, tool %.0f, ratio %.2f "
                "(goal >= 0.90)\n",
                kRoundSeconds, b, t, t / b);
    std::printf("with the panel shown (plot, exchanges): %.0f/s, ratio to the panel hidden %.2f "
                "(goal >= 0.90)\n",
                p, p / t);

    // Four lines side by side against one line alone, without a window.
    const std::vector<double> one = linesAtOnce(1);
    const std::vector<double> four = linesAtOnce(4);
    if (one.size() != 1 || four.size() != 4) {
        std::printf("several lines: the runs did not report\n");
        return 1;
    }
    double sum = 0;
    for (double r : four)
        sum += r;
    const double mean = sum / 4;
    double worst = 0;
    for (double r : four)
        worst = std::max(worst, std::abs(r - mean) / mean);
    std::printf("four lines at once, round trips/s: %.0f %.0f %.0f %.0f, together %.0f; one "
                "line alone %.0f; ratio together/alone %.2f (goal >= 1.00); largest "
                "difference from the mean %.0f %% (goal <= 20 %%)\n",
                four[0], four[1], four[2], four[3], sum, one[0], sum / one[0], worst * 100);
    return 0;
}
