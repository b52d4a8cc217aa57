// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// The modem lines at the ioctl level: a pty has none, so the seams stand in for the driver
// (the outputs recorded, the inputs wired to them as a plug would be), for the check of the
// inputs, the BREAK and the pulse.

#include "serial/modem_lines.h"
#include "tests/line_recorder.h"
#include "tests/pty_fixture.h"
#include "ui/port_text.h"

#include <QRegularExpression>
#include <QTest>

#include <chrono>
#include <unistd.h>

using namespace serial;
using namespace Qt::Literals::StringLiterals;

namespace {

// The far end's wiring as the inputs see it: for each input, the output it follows (0: off,
// -1: always on), and how long after a change of the outputs the inputs show it.
struct FakeWiring
{
    int cts = 0, dsr = 0, dcd = 0, ri = 0;
    std::chrono::milliseconds lag{0};
};
FakeWiring g_wiring;

int fakeInputs(int, int *bits)
{
    static int shown = 0, latest = 0;
    static std::chrono::steady_clock::time_point changed;
    const auto now = std::chrono::steady_clock::now();
    if (LineRecorder::state() != latest) {
        latest = LineRecorder::state();
        changed = now;
    }
    if (now - changed >= g_wiring.lag)
        shown = latest;
    const int out = shown;
    const auto level = [out](int follows) {
        return follows < 0 || (follows > 0 && (out & follows) != 0);
    };
    *bits = (level(g_wiring.cts) ? TIOCM_CTS : 0) | (level(g_wiring.dsr) ? TIOCM_DSR : 0)
        | (level(g_wiring.dcd) ? TIOCM_CD : 0) | (level(g_wiring.ri) ? TIOCM_RI : 0);
    return 0;
}

} // namespace

Q_DECLARE_METATYPE(FakeWiring)
Q_DECLARE_METATYPE(serial::Wiring)

class ModemLinesTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PrivateLockDir> m_locks;
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<Line> m_line;

private Q_SLOTS:
    void init()
    {
        m_locks = std::make_unique<PrivateLockDir>();
        LineRecorder::install();
        m_pty = std::make_unique<PtyPair>();
        OpenResult r = OpenLine(m_pty->path(), LineSettings{});
        QVERIFY(r.line);
        m_line = std::move(r.line);
        LineRecorder::clear();
    }
    // The pty stands for a UART: its outputs are the recorder's, and it reports its inputs
    // (a pty itself takes a BREAK without sending one).
    static void reportsItsLines()
    {
        SetModemInputsForTesting([](int, int *bits) {
            *bits = 0;
            return 0;
        });
    }

    void cleanup()
    {
        m_line.reset();
        SetModemInputsForTesting(nullptr);
        LineRecorder::uninstall();
        m_pty.reset();
        m_locks.reset();
    }

    void theCheckJudgesTheWiring_data()
    {
        QTest::addColumn<FakeWiring>("far");
        QTest::addColumn<Wiring>("wiring");
        QTest::addColumn<bool>("passed");
        QTest::addColumn<QStringList>("faults");
        const FakeWiring plug{TIOCM_RTS, TIOCM_DTR, TIOCM_DTR, 0};
        QTest::newRow("a loopback plug") << plug << Wiring::LoopbackPlug << true << QStringList();
        QTest::newRow("an adapter without DSR")
            << FakeWiring{TIOCM_RTS, 0, TIOCM_DTR, 0} << Wiring::LoopbackPlug << false
            << QStringList{u"DSR never followed DTR: the adapter may have no DSR line"_s};
        QTest::newRow("CTS wired to DTR")
            << FakeWiring{TIOCM_DTR, TIOCM_DTR, TIOCM_DTR, 0} << Wiring::LoopbackPlug << false
            << QStringList{u"CTS followed DTR, not RTS: check the wiring"_s};
        QTest::newRow("DCD stuck on")
            << FakeWiring{TIOCM_RTS, TIOCM_DTR, -1, 0} << Wiring::LoopbackPlug << false
            << QStringList{u"DCD never followed DTR: the adapter may have no DCD line"_s};
        QTest::newRow("DTR to DSR only, as expected")
            << FakeWiring{0, TIOCM_DTR, 0, 0} << Wiring::DtrDsr << true << QStringList();
        QTest::newRow("nothing wired, nothing expected")
            << FakeWiring{} << Wiring::None << true << QStringList();
    }
    void theCheckJudgesTheWiring()
    {
        QFETCH(FakeWiring, far);
        QFETCH(Wiring, wiring);
        QFETCH(bool, passed);
        QFETCH(QStringList, faults);
        g_wiring = far;
        SetModemInputsForTesting(&fakeInputs);
        const LineCheck check = CheckLines(*m_line, wiring, -1, 20);
        QCOMPARE(check.done, Done::Done);
        QCOMPARE(check.passed(), passed);
        QCOMPARE(ui::DescribeLineCheck(check).faults, faults);
        QCOMPARE(check.inputs.size(), std::size_t(4));
        // Back as it started: both lines dropped.
        QCOMPARE(LineRecorder::state(), 0);
        // Each output went on once, and off again.
        int switches = 0;
        for (const LineCall &c : LineRecorder::calls())
            switches += c.first == TIOCMBIS ? 1 : 0;
        QCOMPARE(switches, 2);
    }

    // An input that follows its output late is timed against the 100 ms bound, not taken
    // for a missing line.
    void aSlowInputIsTimed_data()
    {
        QTest::addColumn<int>("lagMs");
        QTest::addColumn<bool>("passed");
        QTest::newRow("40 ms: within the bound") << 40 << true;
        QTest::newRow("180 ms: too slow") << 180 << false;
    }
    void aSlowInputIsTimed()
    {
        QFETCH(int, lagMs);
        QFETCH(bool, passed);
        g_wiring = FakeWiring{TIOCM_RTS, TIOCM_DTR, TIOCM_DTR, 0, std::chrono::milliseconds(lagMs)};
        SetModemInputsForTesting(&fakeInputs);
        const LineCheck check = CheckLines(*m_line, Wiring::LoopbackPlug, -1);
        QCOMPARE(check.done, Done::Done);
        QCOMPARE(check.passed(), passed);
        const ui::LineCheckText text = ui::DescribeLineCheck(check);
        for (const InputResult &r : check.inputs) {
            if (r.input == TIOCM_RI)
                continue;
            QVERIFY(r.followed != 0);
            // Never sooner than the lag; late by no more than a busy machine's noise.
            QVERIFY2(r.ms >= lagMs && r.ms < lagMs + 300, qPrintable(QString::number(r.ms)));
        }
        if (passed)
            return;
        QCOMPARE(text.faults.size(), 3);
        const QRegularExpression fault(
            u"^(CTS followed RTS|DSR followed DTR|DCD followed DTR) only after \\d+\\.\\d ms "
            "\\(more than 100 ms\\)$"_s);
        for (const QString &f : text.faults)
            QVERIFY2(fault.match(f).hasMatch(), qPrintable(f));
    }

    // A pty has no input lines: the check says so instead of reporting them all off.
    void aPtyReportsNoInputs()
    {
        const LineCheck check = CheckLines(*m_line, Wiring::LoopbackPlug, -1, 20);
        QCOMPARE(check.done, Done::Failed);
        QVERIFY(!check.passed());
        QVERIFY(!m_line->modemInputs());
    }

    // The BREAK and the pulse: the lines held for the time asked, never less, and put back.
    void breakAndPulseLastAsAsked_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("ms");
        QTest::addColumn<unsigned long>("on");
        QTest::addColumn<unsigned long>("off");
        const auto request = [](unsigned long r) {
            return r;
        };
        QTest::newRow("break 250 ms")
            << u"break"_s << 250 << request(TIOCSBRK) << request(TIOCCBRK);
        QTest::newRow("DTR pulse 100 ms")
            << u"dtr"_s << 100 << request(TIOCMBIS) << request(TIOCMBIC);
        QTest::newRow("RTS pulse 10 ms")
            << u"rts"_s << 10 << request(TIOCMBIS) << request(TIOCMBIC);
    }
    void breakAndPulseLastAsAsked()
    {
        QFETCH(QString, what);
        QFETCH(int, ms);
        QFETCH(unsigned long, on);
        QFETCH(unsigned long, off);
        reportsItsLines();
        const double t0 = NowMs();
        const Done d = what == u"break"
            ? SendBreak(*m_line, ms, -1)
            : Pulse(*m_line, what == u"dtr" ? TIOCM_DTR : TIOCM_RTS, false, ms, -1);
        const double took = NowMs() - t0;
        QCOMPARE(d, Done::Done);
        QVERIFY2(took >= ms && took < ms + 300, qPrintable(QString::number(took)));
        const std::vector<LineCall> &calls = LineRecorder::calls();
        QCOMPARE(calls.size(), std::size_t(2));
        QCOMPARE(calls[0].first, on);
        QCOMPARE(calls[1].first, off);
        QCOMPARE(LineRecorder::state(), 0);
    }

    // A cancel ends the wait at once and still puts the line back.
    void aCancelledBreakStillEnds()
    {
        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        QCOMPARE(::write(fds[1], "x", 1), ssize_t(1));
        reportsItsLines();
        const double t0 = NowMs();
        QCOMPARE(SendBreak(*m_line, 5000, fds[0]), Done::Cancelled);
        QVERIFY(NowMs() - t0 < 500);
        QCOMPARE(LineRecorder::calls().back().first, static_cast<unsigned long>(TIOCCBRK));
        ::close(fds[0]);
        ::close(fds[1]);
    }
};

QTEST_GUILESS_MAIN(ModemLinesTest)
#include "test_modem_lines.moc"
