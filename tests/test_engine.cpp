// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// The run engine on its own: a runner on real ptys and network lines, ended from outside in
// every state it can wait in.

#include "engine/runner.h"
#include "serial/line.h"
#include "tests/line_recorder.h"
#include "tests/pty_fixture.h"
#include "tests/remote_fixture.h"

#include <QTest>

#include <atomic>
#include <csignal>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Counts what the runner tells of each byte.
struct Counts : engine::Observer
{
    int sent = 0, replies = 0, missed = 0;
    void byteSent(std::uint8_t, const timespec &) override { ++sent; }
    void replyReceived(std::uint8_t, const timespec &, long long) override { ++replies; }
    void replyMissed(const timespec &) override { ++missed; }
};

// Waits for the runner's news until a run has ended or an open has come back.
engine::Runner::News awaitEnd(engine::Runner &runner, int timeoutMs)
{
    engine::Runner::News all;
    const double end = NowMs() + timeoutMs;
    while (all.ended.empty() && all.opened.empty() && NowMs() < end) {
        pollfd pfd{runner.notifyFd(), POLLIN, 0};
        ::poll(&pfd, 1, 10);
        engine::Runner::News n = runner.take();
        for (auto &o : n.ended)
            all.ended.push_back(o);
        for (auto &o : n.opened)
            all.opened.push_back(std::move(o));
        if (n.progress)
            all.progress = n.progress;
    }
    return all;
}

serial::OpenResult openPty(const std::string &path)
{
    return serial::OpenLine(path, serial::LineSettings{});
}

} // namespace

class EngineTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PrivateLockDir> m_locks;

private Q_SLOTS:
    void init()
    {
        m_locks = std::make_unique<PrivateLockDir>();
        LineRecorder::install();
    }
    void cleanup()
    {
        LineRecorder::uninstall();
        m_locks.reset();
    }

    // Stop in each state a run can wait in: the run ends within a bound, the wait it cut
    // short is no missing reply, and the line is quiet.
    void stopEndsARunInEveryState_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("signal"); // 0: Stop; else the signal that ends it
        for (const char *state : {"reply wait", "pause", "full queue"}) {
            QTest::addRow("%s, Stop", state) << QString::fromLatin1(state) << 0;
            QTest::addRow("%s, SIGTERM", state) << QString::fromLatin1(state) << int(SIGTERM);
        }
    }
    void stopEndsARunInEveryState()
    {
        QFETCH(QString, state);
        QFETCH(int, signal);
        PtyPair pty; // nobody answers, and nobody reads unless the test does
        serial::OpenResult opened = openPty(pty.path());
        QVERIFY(opened.line);
        Counts counts;
        engine::Plan plan;
        plan.observer = &counts;
        if (state == u"reply wait") {
            plan.mode = engine::Mode::SingleTransmitReceive;
            plan.values = {1, 2, 3};
        } else if (state == u"pause") {
            plan.mode = engine::Mode::ContinuousTransmit;
            plan.values = {1};
            plan.pauseMs = 60000;
        } else {
            plan.mode = engine::Mode::ContinuousTransmit;
            plan.values = std::vector<std::uint8_t>(128, 0x55);
            plan.pauseMs = 0;
        }
        engine::Runner runner;
        const auto sentSoFar = [&] {
            std::lock_guard<std::mutex> lock(runner.recordLock());
            return counts.sent;
        };
        runner.start(opened.line.get(), plan);
        QTest::qWait(300);
        if (state == u"full queue") {
            // Nobody reads the far end: the pty's buffer fills, and then a write waits for
            // room. A slow machine (the sanitizers, other builds) takes longer to fill it.
            int stuck = sentSoFar();
            for (double end = NowMs() + 10000; NowMs() < end;) {
                QTest::qWait(200);
                const int now = sentSoFar();
                if (now == stuck)
                    break;
                stuck = now;
            }
            QVERIFY(stuck > 100);
            QCOMPARE(sentSoFar(), stuck);
        }
        const int sentBefore = sentSoFar();
        const double t0 = NowMs();
        runner.stop(signal);
        const engine::Runner::News news = awaitEnd(runner, 3000);
        const double took = NowMs() - t0;
        QCOMPARE(news.ended.size(), std::size_t(1));
        const engine::Outcome &o = news.ended.front();
        // 50 ms is the goal; this bound only catches a wait that was not given up.
        QVERIFY2(took < 250.0, qPrintable(QString::number(took)));
        QCOMPARE(o.ending, signal ? engine::Ending::Interrupted : engine::Ending::Stopped);
        QCOMPARE(o.signal, signal);
        QVERIFY(!o.missed);
        QCOMPARE(counts.missed, 0);
        QCOMPARE(counts.sent, sentBefore); // nothing more went out after Stop
        QCOMPARE(o.sentInRun, std::uint64_t(counts.sent));
        QVERIFY(runner.idle());
    }

    void stopEndsANetworkOpen()
    {
        FakeServer silent([](int fd, FakeServer &self) {
            while (!self.stopping)
                self.read(fd, 50);
        });
        engine::Runner runner;
        runner.openAsync("rfc2217://127.0.0.1:" + std::to_string(silent.port()), {});
        QTest::qWait(300);
        const double t0 = NowMs();
        runner.stop();
        engine::Runner::News news = awaitEnd(runner, 3000);
        QVERIFY2(NowMs() - t0 < 250.0, qPrintable(QString::number(NowMs() - t0)));
        QCOMPARE(news.opened.size(), std::size_t(1));
        QVERIFY(!news.opened.front().line);
        QCOMPARE(news.opened.front().error.kind, serial::OpenFailure::Cancelled);
        silent.stopping = true;
    }

    // A line box switched in the middle of a reply wait reaches the line then, not after.
    void lineSwitchesDuringAWaitActAtOnce()
    {
        PtyPair pty;
        serial::OpenResult opened = openPty(pty.path());
        QVERIFY(opened.line);
        engine::Plan plan;
        plan.mode = engine::Mode::SingleTransmitReceive;
        plan.values = {9};
        engine::Runner runner;
        runner.start(opened.line.get(), plan);
        QTest::qWait(200);
        LineRecorder::clear();
        runner.setModemLines(TIOCM_RTS, true);
        QTRY_COMPARE_WITH_TIMEOUT(LineRecorder::state(), TIOCM_RTS, 200);
        QVERIFY(!runner.idle()); // still waiting for the reply
        runner.stop();
        awaitEnd(runner, 3000);
    }

    // How each run ends, by what the line does.
    void endings_data()
    {
        QTest::addColumn<QStringList>("device"); // loopback options
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("ending");
        QTest::addColumn<bool>("missed");
        QTest::addColumn<int>("sent");
        using engine::Ending;
        using engine::Mode;
        QTest::newRow("single receive, all answered")
            << QStringList{} << int(Mode::SingleTransmitReceive) << int(Ending::Finished) << false
            << 3;
        QTest::newRow("single receive goes on after a miss")
            << QStringList{u"--ignore"_s, u"1"_s} << int(Mode::SingleTransmitReceive)
            << int(Ending::Finished) << true << 3;
        QTest::newRow("continuous receive ends at a miss")
            << QStringList{u"--answer"_s, u"4"_s} << int(Mode::ContinuousTransmitReceive)
            << int(Ending::Missed) << true << 5;
        QTest::newRow("a device that vanishes stalls the run")
            << QStringList{u"--hangup"_s, u"1"_s} << int(Mode::SingleTransmitReceive)
            << int(Ending::Stalled) << true << 2;
        QTest::newRow("a device that vanishes at the last byte's reply")
            << QStringList{u"--hangup"_s, u"2"_s} << int(Mode::SingleTransmitReceive)
            << int(Ending::Stalled) << true << 3;
    }
    void endings()
    {
        QFETCH(QStringList, device);
        QFETCH(int, mode);
        QFETCH(int, ending);
        QFETCH(bool, missed);
        QFETCH(int, sent);
        std::vector<std::string> opts;
        for (const QString &a : device)
            opts.push_back(a.toStdString());
        LoopbackPeer peer(opts);
        serial::OpenResult opened = openPty(peer.path());
        QVERIFY(opened.line);
        engine::Plan plan;
        plan.mode = static_cast<engine::Mode>(mode);
        plan.values = {1, 2, 3};
        plan.pauseMs = 0;
        engine::Runner runner;
        runner.start(opened.line.get(), plan);
        const engine::Runner::News news = awaitEnd(runner, 10000);
        QCOMPARE(news.ended.size(), std::size_t(1));
        const engine::Outcome &o = news.ended.front();
        QCOMPARE(int(o.ending), ending);
        QCOMPARE(o.missed, missed);
        QCOMPARE(o.sentInRun, std::uint64_t(sent));
        QCOMPARE(o.lineGone, ending == int(engine::Ending::Stalled));
    }

    // A device that hangs up while the last bytes drain did not take them all: the run is a
    // lost line, also in Single Transmit, where no reply would have told.
    void aDeviceGoneWhileTheLastBytesDrainIsALostLine()
    {
        PtyPair pty;
        serial::OpenResult opened = openPty(pty.path());
        QVERIFY(opened.line);
        static std::atomic<int> held{5}; // what the driver says it still holds
        held = 5;
        serial::SetOutputQueuedForTesting([](int) { return held.load(); });
        engine::Plan plan;
        plan.mode = engine::Mode::SingleTransmit;
        plan.values = {1, 2, 3};
        plan.drainAtEnd = true;
        engine::Runner runner;
        runner.start(opened.line.get(), plan);
        QTest::qWait(100); // the run drains
        pty.hangUp();
        held = 0;
        const engine::Runner::News news = awaitEnd(runner, 5000);
        serial::SetOutputQueuedForTesting(nullptr);
        QCOMPARE(news.ended.size(), std::size_t(1));
        QCOMPARE(int(news.ended.front().ending), int(engine::Ending::Stalled));
        QVERIFY(news.ended.front().lineGone);
    }

    // Runs queue behind each other; a stop ends the one under way and the ones queued.
    void runsQueueAndAStopEndsThemAll()
    {
        LoopbackPeer peer({"--silent"});
        serial::OpenResult opened = openPty(peer.path());
        engine::Plan plan;
        plan.mode = engine::Mode::SingleTransmitReceive;
        plan.values = {1};
        engine::Runner runner;
        const std::uint64_t first = runner.start(opened.line.get(), plan);
        const std::uint64_t second = runner.start(opened.line.get(), plan);
        QVERIFY(second > first);
        QTest::qWait(100);
        runner.stop();
        runner.waitIdle();
        const engine::Runner::News news = runner.take();
        QCOMPARE(news.ended.size(), std::size_t(2));
        QCOMPARE(news.ended[0].run, first);
        QCOMPARE(news.ended[1].run, second);
        QCOMPARE(peer.bytesRead(), 1L); // the second never sent
    }
};

QTEST_GUILESS_MAIN(EngineTest)
#include "test_engine.moc"
