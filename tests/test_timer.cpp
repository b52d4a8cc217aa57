// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// The window timer's contract: enabling starts the count, disabling drops a pending tick, a
// new interval on a running timer starts the count again.

#include "tests/pty_fixture.h"
#include "ui/vcl/timer.h"

#include <QTest>

// The parts under test, by their plain names.

class TimerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aNewIntervalOnARunningTimerCountsFromTheChange()
    {
        TTimer timer(200);
        std::vector<double> ticks;
        timer.OnTimer = [&] {
            ticks.push_back(NowMs());
        };
        const double t0 = NowMs();
        timer.setEnabled(true);
        QTest::qWait(100);
        const double changed = NowMs();
        timer.setInterval(300); // not 200 from the start, nor 300 from the start
        QTRY_VERIFY_WITH_TIMEOUT(!ticks.empty(), 2000);
        QVERIFY2(ticks[0] - changed >= 299.0 && ticks[0] - t0 < 800.0,
                 qPrintable(QString::number(ticks[0] - changed)));
        timer.setEnabled(false);
    }

    void theSameIntervalAgainChangesNothing()
    {
        TTimer timer(200);
        double tick = 0;
        timer.OnTimer = [&] {
            tick = NowMs();
        };
        const double t0 = NowMs();
        timer.setEnabled(true);
        QTest::qWait(120);
        timer.setInterval(200);
        QTRY_VERIFY_WITH_TIMEOUT(tick > 0, 2000);
        QVERIFY2(tick - t0 >= 199.0 && tick - t0 < 300.0, qPrintable(QString::number(tick - t0)));
        timer.setEnabled(false);
    }

    void disablingDropsAPendingTickAndEnablingCountsAfresh()
    {
        TTimer timer(150);
        int ticks = 0;
        timer.OnTimer = [&] {
            ++ticks;
        };
        timer.setEnabled(true);
        QTest::qWait(100);
        timer.setEnabled(false);
        QTest::qWait(200);
        QCOMPARE(ticks, 0);
        const double t0 = NowMs();
        timer.setEnabled(true);
        QTRY_COMPARE_WITH_TIMEOUT(ticks, 1, 2000);
        QVERIFY(NowMs() - t0 >= 149.0);
        timer.setEnabled(false);
    }
};

QTEST_GUILESS_MAIN(TimerTest)
#include "test_timer.moc"
