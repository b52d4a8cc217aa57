// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// Start, Stop and the four modes end to end: the real window, a real pty, and either the
// test or the loopback device program at the far end.

#include "engine/pattern.h"
#include "tests/form_fixture.h"
#include "tests/pty_fixture.h"
#include "ui/lines_panel.h"
#include "ui/reply_plot.h"

#include <QAccessible>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QMouseEvent>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <thread>

// The parts under test, by their plain names.
using namespace engine;
using namespace serial;
using namespace ui;
using namespace vcl;

using namespace Qt::Literals::StringLiterals;

namespace {

using enum FormFixture::Mode;

const QString kPortTrouble = QStringLiteral("It is impossible to open serial port.");
const QString kReplyTrouble = QStringLiteral("There is no received byte.");
const QString kIntervalTrouble = QStringLiteral(
    "Incorrect input. The Interval between sendings should be unsigned integer value.");
const QString kByteTrouble
    = QStringLiteral("Incorrect input. The byte(s) values should be in a range 0 - 255.");

QString sent(int n)
{
    return QStringLiteral("Transmitting byte(s): ") + QString::number(n);
}
QString received(int n)
{
    return QStringLiteral("Receiving byte(s): ") + QString::number(n);
}

std::vector<std::uint32_t> storedValues()
{
    return {ByteValues.begin(), ByteValues.begin() + ByteCount};
}

// The verdict as a screen reader reads it (the label keeps its clauses from breaking inside).
QString verdictOf(TForm1 &f)
{
    return f.panel()->Verdict->accessibleDescription();
}

} // namespace

class CyclesTest : public QObject
{
    Q_OBJECT

    FormFixture fx;

    // Bytes at the far end, while the event loop (and with it the window's timers) runs.
    static std::vector<unsigned char> readSoon(PtyPair &pty, std::size_t count, int timeoutMs)
    {
        std::vector<unsigned char> got;
        const double end = NowMs() + timeoutMs;
        while (got.size() < count && NowMs() < end) {
            const auto more = pty.read(count - got.size(), 0);
            got.insert(got.end(), more.begin(), more.end());
            QTest::qWait(5);
        }
        return got;
    }

private Q_SLOTS:
    void cleanup() { fx.finish(); }

    void startChecksInput_data()
    {
        QTest::addColumn<QString>("bytes");
        QTest::addColumn<QString>("pause");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QList<int>>("values"); // for an accepted Start
        const QStringList none;
        const QList<int> refused;
        QTest::newRow("blanks") << u"1 2 3"_s << u"100"_s << none << QList<int>{1, 2, 3};
        QTest::newRow("commas") << u"1,2,3"_s << u"100"_s << none << QList<int>{1, 2, 3};
        QTest::newRow("dot slash") << u"1.2/3"_s << u"100"_s << none << QList<int>{1, 2, 3};
        QTest::newRow("hyphens") << u"1--2 -3"_s << u"100"_s << none << QList<int>{1, 2, 3};
        QTest::newRow("hex and plus")
            << u"$FF 0x10 +7"_s << u"100"_s << none << QList<int>{255, 16, 7};
        QTest::newRow("bounds") << u"0 255 $00 xff"_s << u"0"_s << none
                                << QList<int>{0, 255, 0, 255};
        QTest::newRow("empty list") << u""_s << u"100"_s << none << QList<int>{};
        QTest::newRow("separators only") << u" ,./-"_s << u"100"_s << none << QList<int>{};
        QTest::newRow("256") << u"256"_s << u"100"_s << QStringList{kByteTrouble} << refused;
        QTest::newRow("all ones is -1")
            << u"$FFFFFFFF"_s << u"100"_s << QStringList{kByteTrouble} << refused;
        QTest::newRow("semicolon")
            << u"10;20"_s << u"100"_s << QStringList{kByteTrouble} << refused;
        QTest::newRow("two bad after a good one")
            << u"1 300 400"_s << u"100"_s << QStringList{kByteTrouble, kByteTrouble} << refused;
        QTest::newRow("bad first stops the walk")
            << u"300 400"_s << u"100"_s << QStringList{kByteTrouble} << refused;
        QTest::newRow("bad pause only")
            << u"1 300"_s << u"-1"_s << QStringList{kIntervalTrouble} << refused;
        QTest::newRow("bad pause and bad first")
            << u"x 300"_s << u"-1"_s << QStringList{kIntervalTrouble, kByteTrouble} << refused;
        QTest::newRow("fractional pause")
            << u"1"_s << u"1.5"_s << QStringList{kIntervalTrouble} << refused;
        QTest::newRow("empty pause") << u"1"_s << u""_s << QStringList{kIntervalTrouble} << refused;
    }
    void startChecksInput()
    {
        QFETCH(QString, bytes);
        QFETCH(QString, pause);
        QFETCH(QStringList, messages);
        QFETCH(QList<int>, values);
        PtyPair pty;
        auto f = fx.start(pty.path());
        FormFixture::startRun(*f, bytes, ContinuousTx, pause);
        QCOMPARE(fx.texts(), messages);
        for (const auto &m : fx.messages)
            QVERIFY(m.icon == TroubleIcon::Warning);
        if (messages.isEmpty()) {
            QVERIFY(FormFixture::isRunning(*f));
            QVERIFY(f->Timer1->Enabled());
            std::vector<std::uint32_t> want(values.begin(), values.end());
            QCOMPARE(storedValues(), want);
            f->Button2->click();
            return;
        }
        QVERIFY(Status == 3 || Status == 4);
        QVERIFY(FormFixture::isIdle(*f));
        QVERIFY(!f->Timer1->Enabled());
        QCOMPARE(f->Label1->text(), QStringLiteral("Transmitting byte(s):"));
        QCOMPARE(f->Label2->text(), QStringLiteral("Receiving byte(s):"));
        QVERIFY(f->Edit2->text().isEmpty());
        QTest::qWait(150);
        QVERIFY(pty.read(1, 50).empty()); // nothing was sent
    }

    void byteListTakesAtMost255Characters()
    {
        PtyPair pty;
        auto f = fx.start(pty.path());
        f->show();
        f->Edit1->clear();
        QTest::keyClicks(f->Edit1, QString(300, u'1'));
        QCOMPARE(f->Edit1->text().size(), qsizetype(255));
    }

    void singleTransmitSendsEachByteOnce()
    {
        PtyPair pty;
        auto f = fx.start(pty.path());
        FormFixture::startRun(*f, QStringLiteral("1 2 3"), SingleTx);
        QVERIFY(FormFixture::isRunning(*f));
        QVERIFY(FormFixture::waitIdle(*f, 2000));
        QCOMPARE(pty.read(4, 200), (std::vector<unsigned char>{1, 2, 3}));
        QCOMPARE(f->Label1->text(), sent(3));
        QVERIFY(f->Edit2->text().isEmpty());
        QCOMPARE(SentTotal, 0u); // single runs leave the continuous total alone
        QVERIFY(fx.messages.empty());
    }

    void singleTransmitAndReceiveShowsTheLastReply()
    {
        LoopbackPeer peer;
        auto f = fx.start(peer.path());
        FormFixture::startRun(*f, QStringLiteral("65 66"), SingleTxRx);
        QVERIFY(FormFixture::waitIdle(*f, 3000));
        QCOMPARE(f->Edit2->text(), QStringLiteral("66"));
        QCOMPARE(f->Label2->text(), received(2));
        QCOMPARE(f->Label1->text(), sent(2));
        QVERIFY(fx.messages.empty());
        QCOMPARE(peer.stop(), std::string("read=2 echoed=2 dropped=0 flooded=0"));
    }

    // The expectation in the panel judges the replies of a run: a verdict and the reply times
    // after it, the counters as without; an expectation that is no expectation starts nothing.
    void thePanelJudgesTheReplies_data()
    {
        QTest::addColumn<QString>("expect");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("verdict"); // null: refused before the run
        QTest::newRow("echo") << u"echo"_s << int(SingleTxRx)
                              << u"pass: 3 of 3 as expected, bit error rate 0"_s;
        QTest::newRow("a list, the last differs")
            << u"1 2 4"_s << int(SingleTxRx)
            << u"1 not as expected, 0 missing, 0 damaged; 2 of 3 as expected, bit error rate "
               "0.125; the first: value 3 in cycle 1, expected 4 (0x04), received 3 (0x03)"_s;
        QTest::newRow("any") << u"any"_s << int(SingleTxRx) << QString(u""_s);
        QTest::newRow("a list of another length") << u"1 2"_s << int(SingleTxRx) << QString();
        // Nothing is read back: nothing can pass.
        QTest::newRow("echo, transmit only")
            << u"echo"_s << int(SingleTx) << u"not judged: this mode reads no replies"_s;
    }
    void thePanelJudgesTheReplies()
    {
        QFETCH(QString, expect);
        QFETCH(int, mode);
        QFETCH(QString, verdict);
        LoopbackPeer peer;
        auto f = fx.start(peer.path());
        f->panel()->Expect->setText(expect);
        FormFixture::startRun(*f, u"1 2 3"_s, mode);
        if (verdict.isNull()) {
            QCOMPARE(fx.messages.size(), std::size_t(1));
            QCOMPARE(fx.messages.front().text, u"The expected replies are not understood."_s);
            QVERIFY(f->Button1->isEnabled());
            QCOMPARE(peer.stop(), std::string("read=0 echoed=0 dropped=0 flooded=0"));
            return;
        }
        QVERIFY(FormFixture::waitIdle(*f, 3000));
        QCOMPARE(verdictOf(*f), verdict);
        // A screen reader reads the verdict and the reply times, not only their names.
        for (QLabel *shown : {f->panel()->Verdict, f->panel()->ReplyTimes}) {
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(shown);
            QVERIFY(a);
            QCOMPARE(a->text(QAccessible::Description), shown->text().replace(QChar(0x00A0), u' '));
        }
        if (mode == SingleTx)
            return;
        QCOMPARE(f->Label2->text(), received(3)); // the counters as without an expectation
        QVERIFY2(f->panel()->ReplyTimes->accessibleDescription().startsWith(u"Reply times: min "_s),
                 qPrintable(f->panel()->ReplyTimes->accessibleDescription()));
    }

    // The panel says what the figures come from, what the driver cannot see, and what became
    // of low latency: on a pty, whose driver has no such setting, that it did nothing.
    void thePanelSaysWhatTheAdapterCannotTell()
    {
        LoopbackPeer peer;
        auto f = fx.start(peer.path());
        f->panel()->LowLatency->setChecked(true);
        FormFixture::startRun(*f, u"1 2"_s, SingleTxRx);
        QVERIFY(FormFixture::waitIdle(*f, 3000));
        QCOMPARE(f->panel()->AdapterFacts->accessibleDescription(),
                 u"Adapter: pty; line errors: not reported by pty; the rate read back is the one "
                 "asked for, whatever the line runs at; no wait for a change of the input lines; "
                 "a pseudo-terminal has no BREAK; this port's driver has no low latency "
                 "setting; the run goes on without it"_s);
        QCOMPARE(f->Label2->text(), received(2)); // the run went on without it
    }

    // With "Wait for the device to come back", a device that hangs up mid-run and comes back
    // behind its name is waited for: no box, the panel opens to say what is awaited and for
    // how long, and the run goes on with the next byte. Every reply that could come came
    // right, yet the verdict says the run dropped out, as exit code 4 does headless.
    void aLostLineIsWaitedForWithoutABox()
    {
        QTemporaryDir dir;
        const std::string link = dir.filePath(u"adapter"_s).toStdString();
        LoopbackPeer peer({"--link", link, "--hangup", "2", "--return-after", "700"});
        QVERIFY(peer.ok());
        auto f = fx.start(link);
        f->show();
        QVERIFY(PortOpen);
        f->panel()->Expect->setText(u"echo"_s);
        f->panel()->WaitForReturn->setChecked(true);
        QVERIFY(!f->panel()->isVisible());
        FormFixture::startRun(*f, u"1 2 3 4"_s, SingleTxRx, u"0"_s);
        const auto gaps = [&] {
            return f->panel()->Gaps->accessibleDescription();
        };
        QTRY_VERIFY_WITH_TIMEOUT(gaps().startsWith(u"Waiting for "_s), 3000);
        QVERIFY(f->panel()->isVisible());
        QVERIFY2(gaps().startsWith(
                     u"Waiting for %1 to come back \u2014 "_s.arg(QString::fromStdString(link))),
                 qPrintable(gaps()));
        QVERIFY(FormFixture::isRunning(*f));
        QVERIFY(FormFixture::waitIdle(*f, 5000));
        QVERIFY2(fx.messages.empty(), qPrintable(fx.texts().join(u'\n')));
        QCOMPARE(verdictOf(*f), u"passed across 1 gap: 3 of 4 as expected, bit error rate 0"_s);
        QVERIFY2(gaps().startsWith(u"gaps 1, without the line 0."_s), qPrintable(gaps()));
        QVERIFY2(gaps().endsWith(u" s, bytes lost 1"_s), qPrintable(gaps()));
        QCOMPARE(f->Label1->text(), u"Transmitting byte(s): 4"_s);
        QVERIFY(PortOpen); // the line came back and stays open
    }

    // Stop during the wait ends it at once, and the run as stopped.
    void stopEndsTheWaitAtOnce()
    {
        QTemporaryDir dir;
        const std::string link = dir.filePath(u"adapter"_s).toStdString();
        LoopbackPeer peer({"--link", link, "--hangup", "1"});
        QVERIFY(peer.ok());
        auto f = fx.start(link);
        f->panel()->WaitForReturn->setChecked(true);
        FormFixture::startRun(*f, u"1 2 3"_s, ContinuousTxRx, u"0"_s);
        QTRY_VERIFY_WITH_TIMEOUT(
            f->panel()->Gaps->accessibleDescription().startsWith(u"Waiting for "_s), 3000);
        const double t0 = NowMs();
        f->Button2->click();
        QVERIFY(FormFixture::waitIdle(*f, 2000));
        // The runner says so once it has given the wait up.
        QTRY_VERIFY_WITH_TIMEOUT(
            !f->panel()->Gaps->accessibleDescription().startsWith(u"Waiting"_s), 2000);
        QVERIFY2(NowMs() - t0 < 500, qPrintable(QString::number(NowMs() - t0)));
        QVERIFY2(fx.messages.empty(), qPrintable(fx.texts().join(u'\n')));
    }

    // The longest results of a long run show whole in the 498-px window: a verdict in its
    // rows, broken only between clauses, never between a figure and what it counts; the
    // reply times on their line.
    void theLongestResultsShowWhole()
    {
        PtyPair pty;
        auto f = fx.start(pty.path());
        f->show();
        f->showPanel(true);
        QVERIFY(QTest::qWaitForWindowExposed(f.get()));
        QLabel *verdict = f->panel()->Verdict;
        for (const QString &text :
             {u"12345678 not as expected, 1 missing, 3 damaged; 987654321 of 1000000000 as "
              "expected, bit error rate 0.00154; the first: value 255 in cycle 123456789, "
              "expected 255 (0xff), received 254 (0xfe)"_s,
              u"stopped: 1000000000 sent, 999999999 replies; 12345678 not as expected, 1 "
              "missing, 3 damaged; the first: value 255 in cycle 123456789, expected 255 "
              "(0xff), received 254 (0xfe)"_s}) {
            ShowResult(verdict, text);
            QCOMPARE(verdict->accessibleDescription(), text);
            QVERIFY2(verdict->heightForWidth(verdict->width()) <= verdict->height(),
                     qPrintable(
                         u"%1 px of text in %2 px"_s.arg(verdict->heightForWidth(verdict->width()))
                             .arg(verdict->height())));
            QTextLayout layout(verdict->text(), verdict->font());
            QTextOption wrap;
            wrap.setWrapMode(QTextOption::WordWrap);
            layout.setTextOption(wrap);
            layout.beginLayout();
            QStringList lines;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(verdict->contentsRect().width());
                lines << verdict->text().mid(line.textStart(), line.textLength());
            }
            layout.endLayout();
            QVERIFY(lines.size() > 1);
            for (qsizetype i = 0; i + 1 < lines.size(); ++i)
                QVERIFY2(lines[i].endsWith(u", "_s) || lines[i].endsWith(u"; "_s),
                         qPrintable(lines.join(u'|')));
        }
        QLabel *times = f->panel()->ReplyTimes;
        ShowResult(times,
                   u"Reply times: min 0.012, median 0.125, p95 3999.999, p99 3999.999, "
                   "max 4000.000 ms (1000000000 replies)"_s);
        QVERIFY2(times->heightForWidth(times->width()) <= times->height(),
                 qPrintable(u"%1 px of text in %2 px"_s.arg(times->heightForWidth(times->width()))
                                .arg(times->height())));
        QVERIFY(!times->geometry().intersects(verdict->geometry()));
        QVERIFY(!times->geometry().intersects(f->panel()->Plot->geometry()));
    }

    // No verdict is a pass that did not earn it: a run that could not start has none, and a
    // run stopped before its replies came says so.
    void noPassWithoutTheReplies()
    {
        {
            auto f = fx.start("/dev/orvane-absent"); // the open fails
            f->panel()->Expect->setText(u"echo"_s);
            FormFixture::startRun(*f, u"1 2 3"_s, SingleTxRx);
            QTRY_VERIFY_WITH_TIMEOUT(!fx.messages.empty(), 3000);
            QCOMPARE(verdictOf(*f), QString());
            fx.finish();
        }
        LoopbackPeer silent({"--silent"});
        auto f = fx.start(silent.path());
        f->panel()->Expect->setText(u"echo"_s);
        FormFixture::startRun(*f, u"1 2 3"_s, SingleTxRx);
        QTest::qWait(1000);
        f->Button2->click(); // Esc, in the middle of the first wait
        QVERIFY(FormFixture::waitIdle(*f, 3000));
        QTRY_COMPARE_WITH_TIMEOUT(verdictOf(*f), u"stopped: 1 sent, 0 replies"_s, 3000);
    }

    // A pattern chosen in the panel goes out instead of the typed list, which is not even
    // read: its bad value draws no message. Against a device that damages every hundredth
    // byte the verdict names the first damaged one.
    void aPatternFromThePanelIsSentAndJudged()
    {
        LoopbackPeer peer({"--corrupt", "100"});
        auto f = fx.start(peer.path());
        f->show();
        f->showPanel(true);
        QVERIFY(QTest::qWaitForWindowActive(f.get()));
        f->panel()->ByteSource->setFocus();
        for (int i = 0; i < 3; ++i) // the byte list, 0x55, counting, PRBS-7
            QTest::keyClick(f->panel()->ByteSource, Qt::Key_Down);
        QCOMPARE(f->panel()->ByteSource->currentData().toString(), u"prbs7"_s);
        QCOMPARE(f->panel()->PatternCount->value(), 127); // one period
        QVERIFY(f->Edit1->accessibleDescription().contains(u"PRBS-7"_s));
        f->panel()->Expect->setText(u"echo"_s);
        FormFixture::startRun(*f, u"1 2 999"_s, SingleTxRx);
        QVERIFY(FormFixture::waitIdle(*f, 5000));
        QVERIFY(fx.messages.empty());
        QCOMPARE(ByteCount, 127u);
        const std::vector<std::uint8_t> prbs7 = engine::PatternBytes(engine::Pattern::Prbs7, 127);
        QVERIFY(std::equal(prbs7.begin(), prbs7.end(), ByteValues.begin()));
        QCOMPARE(f->Label2->text(), received(127));
        const QString expected = u"1 not as expected, 0 missing, 0 damaged; 126 of 127 as "
                                 "expected, bit error rate 0.000984; the first: value 100 in "
                                 "cycle 1, expected %1 (0x%2)"_s.arg(prbs7[99])
                                     .arg(int(prbs7[99]), 2, 16, QChar(u'0'));
        QVERIFY2(verdictOf(*f).startsWith(expected), qPrintable(verdictOf(*f)));
        // The strip marks the one reply that differed, at its place.
        const std::vector<bool> &marked = f->panel()->Plot->mismatched();
        QCOMPARE(marked.size(), std::size_t(127));
        QCOMPARE(std::count(marked.begin(), marked.end(), true), 1L);
        QVERIFY(marked[99]);
        QCOMPARE(peer.stop(), std::string("read=127 echoed=127 dropped=0 flooded=0"));
    }

    // The plot of a long run holds the whole run in its histogram and only the last replies
    // in its strip, and is saved as a picture on request. The verdict and the reply times
    // follow the run while it goes on, not only when it ends.
    void thePlotHoldsTheRunInFixedMemory()
    {
        LoopbackPeer peer;
        auto f = fx.start(peer.path());
        f->show();
        f->showPanel(true);
        QVERIFY(!f->panel()->SavePlot->isEnabled()); // nothing to save yet
        f->panel()->Expect->setText(u"echo"_s);
        FormFixture::startRun(*f, u"1"_s, ContinuousTxRx, u"0"_s);
        QTest::qWait(800);
        QVERIFY(f->running());
        QVERIFY(!f->panel()->Expect->isEnabled()); // fixed at Start, as the byte list is
        QVERIFY(!f->panel()->ByteSource->isEnabled());
        QVERIFY2(verdictOf(*f).startsWith(u"so far: "_s), qPrintable(verdictOf(*f)));
        QVERIFY2(f->panel()->ReplyTimes->accessibleDescription().startsWith(u"Reply times: min "_s),
                 qPrintable(f->panel()->ReplyTimes->accessibleDescription()));
        f->Button2->click();
        QVERIFY(FormFixture::waitIdle(*f, 3000));
        QVERIFY(f->panel()->Expect->isEnabled());
        const ui::ReplyPlot *plot = f->panel()->Plot;
        std::uint64_t total = 0;
        for (std::uint64_t n : plot->bins())
            total += n;
        QVERIFY2(total > 300, qPrintable(QString::number(total)));
        QCOMPARE(plot->bins().size(), std::size_t(ui::ReplyPlot::kBins));
        QCOMPARE(plot->recent().size(), std::size_t(300));
        QTemporaryDir dir;
        const QString png = dir.path() + u"/plot.png"_s;
        QVERIFY(f->panel()->SavePlot->isEnabled()); // there is something to save now
        QVERIFY(f->panel()->Plot->savePng(png));
        // The plot, and a caption under it that says what it is of.
        const QImage saved(png);
        QCOMPARE(saved.width(), int(plot->width() * plot->devicePixelRatio()));
        QVERIFY(saved.height() > int(plot->height() * plot->devicePixelRatio()));
    }

    // "Log to file...": the lines of the runs in a file of the user's, started and stopped at
    // any time; a full disk stops the log, never the run; a folder that is gone is said.
    void theWindowLogsToAFile()
    {
        LoopbackPeer peer;
        auto f = fx.start(peer.path());
        QTemporaryDir dir;
        const QString path = dir.path() + u"/run.log"_s;
        QVERIFY(f->panel()->startLog(path, false));
        FormFixture::startRun(*f, u"7 8 9"_s, SingleTxRx);
        QVERIFY(FormFixture::waitIdle(*f, 3000));
        f->panel()->stopLog();
        QFile log(path);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QStringList lines = QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
        // It says what it came from first, and each run in it ends with its summary.
        QVERIFY2(lines.value(0).startsWith(u"# orvane-rs232c "_s)
                     && lines.value(0).contains(QString::fromStdString(peer.path())),
                 qPrintable(lines.value(0)));
        lines.removeFirst();
        QVERIFY2(lines.value(6).startsWith(u"bytes sent 3, replies 3"_s),
                 qPrintable(lines.join(u'\n')));
        lines = lines.mid(0, 6);
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(lines[2 * i].contains(u">   %1 0x0%1"_s.arg(7 + i)), qPrintable(lines[2 * i]));
            QVERIFY2(lines[2 * i + 1].contains(u"<   %1 0x0%1"_s.arg(7 + i)),
                     qPrintable(lines[2 * i + 1]));
        }
        QCOMPARE(f->panel()->LogFile->text(), u"Log written to %1"_s.arg(path));

        // A full disk, in the middle of a run.
        FormFixture::startRun(*f, u"1 2 3"_s, ContinuousTxRx, u"0"_s);
        QVERIFY(f->panel()->startLog(u"/dev/full"_s, true));
        QTRY_VERIFY_WITH_TIMEOUT(f->panel()->LogFile->text().contains(u"stopped"_s), 3000);
        QVERIFY(FormFixture::isRunning(*f)); // the run goes on
        f->Button2->click();
        QVERIFY(FormFixture::waitIdle(*f, 3000));

        QVERIFY(!f->panel()->startLog(dir.path() + u"/gone/x.log"_s, false));
        QVERIFY(f->panel()->LogFile->text().contains(u"cannot be written"_s));
    }

    // The total falls back to 0 through Stop and stays there, however late the stopped run's
    // last report comes: the next run's first cycle shows 2, not the old count plus 2.
    void stopResetsTheTotalForGood()
    {
        LoopbackPeer peer;
        auto f = fx.start(peer.path());
        FormFixture::startRun(*f, u"1 2"_s, ContinuousTx, u"0"_s);
        QTest::qWait(300);
        f->Button2->click();
        QVERIFY(FormFixture::waitIdle(*f, 3000));
        QTest::qWait(200); // whatever the runner still had to say has been said
        QCOMPARE(SentTotal, 0u);
        FormFixture::startRun(*f, u"1 2"_s, ContinuousTx, u"2000"_s);
        QTRY_COMPARE_WITH_TIMEOUT(f->Label1->text(), sent(2), 1000);
        f->Button2->click();
        QVERIFY(FormFixture::waitIdle(*f, 3000));
    }

    // Stop while the line keeps up (pause 0 into an echo): once the window is idle, nothing
    // more goes out and nothing more is counted.
    void nothingIsCountedAfterStop()
    {
        LoopbackPeer peer;
        auto f = fx.start(peer.path());
        FormFixture::startRun(*f, u"1 2 3"_s, ContinuousTx, u"0"_s);
        QTest::qWait(300);
        f->Button2->click();
        QVERIFY(FormFixture::waitIdle(*f, 3000));
        QTest::qWait(50);
        const long read = peer.bytesRead();
        const QString shown = f->Label1->text();
        QTest::qWait(200);
        QCOMPARE(peer.bytesRead(), read);
        QCOMPARE(f->Label1->text(), shown);
        QVERIFY(read > 0);
    }

    void continuousTransmitAndReceiveRepeatsUntilStop()
    {
        LoopbackPeer peer;
        auto f = fx.start(peer.path());
        FormFixture::startRun(*f, QStringLiteral("65 66"), ContinuousTxRx, QStringLiteral("10"));
        QTRY_VERIFY_WITH_TIMEOUT(SentTotal >= 8, 3000);
        QCOMPARE(f->Edit2->text(), QStringLiteral("65 66 ")); // whole cycles
        QCOMPARE(f->Label2->text(), received(2));
        QVERIFY(FormFixture::isRunning(*f));

        f->Button2->click();
        QVERIFY(FormFixture::isIdle(*f)); // at once
        QCOMPARE(SentTotal, 0u);
        QTRY_VERIFY_WITH_TIMEOUT(!f->running(), 1000); // the runner has let go
        const long total = peer.bytesRead();
        QCOMPARE(f->Label1->text(), sent(int(total))); // what really went out
        QCOMPARE(f->Edit2->text(), QStringLiteral("65 66 "));
        QTest::qWait(100);
        QCOMPARE(f->Label1->text(), sent(int(total))); // and nothing follows
        QCOMPARE(peer.bytesRead(), total);
        QVERIFY(fx.messages.empty());
    }

    void continuousTransmitPausesBetweenCycles()
    {
        PtyPair pty;
        auto f = fx.start(pty.path());
        FormFixture::startRun(*f, QStringLiteral("7"), ContinuousTx, QStringLiteral("100"));
        // When each cycle's byte reaches the far end: the pause runs from the end of one
        // cycle to the start of the next.
        std::vector<double> arrivals;
        const double end = NowMs() + 5000;
        while (arrivals.size() < 6 && NowMs() < end) {
            if (!pty.read(1, 0).empty())
                arrivals.push_back(NowMs());
            else
                QTest::qWait(1);
        }
        f->Button2->click();
        QCOMPARE(arrivals.size(), std::size_t(6));
        for (std::size_t i = 2; i < arrivals.size(); ++i) {
            const double pause = arrivals[i] - arrivals[i - 1];
            // Never early; a few hundred ms late would be a fault, a little is the machine. An
            // arrival is seen up to a few ms late when the machine is busy (this loop polls), so
            // an interval may look that much short without any pause being cut.
            QVERIFY2(pause >= 90.0 && pause < 400.0, qPrintable(QString::number(pause)));
        }
    }

    void pauseZeroRunsBackToBackAndStaysResponsive()
    {
        LoopbackPeer peer;
        auto f = fx.start(peer.path());
        FormFixture::startRun(*f, QStringLiteral("1 2 3 4"), ContinuousTxRx, QStringLiteral("0"));
        QTRY_VERIFY_WITH_TIMEOUT(SentTotal >= 400, 5000);
        // Stop arrives as a queued event: it must get through between the cycles.
        QMetaObject::invokeMethod(f->Button2, &QPushButton::click, Qt::QueuedConnection);
        QVERIFY(FormFixture::waitIdle(*f, 2000));

        // The next run starts at once.
        FormFixture::startRun(*f, QStringLiteral("9"), SingleTxRx);
        QVERIFY(FormFixture::waitIdle(*f, 2000));
        QCOMPARE(f->Edit2->text(), QStringLiteral("9"));
        QVERIFY(fx.messages.empty());
    }

    void startCancelsAPendingReport()
    {
        PtyPair pty;
        auto f = fx.start("/dev/orvane-absent");
        QVERIFY(f->Timer2->Enabled());
        UsePort(0, pty.path());
        FormFixture::pick(f->ComboBox1, 0); // the adapter is back: same item again
        QVERIFY(PortOpen);
        FormFixture::startRun(*f, QStringLiteral("1"), ContinuousTx, QStringLiteral("20"));
        QTest::qWait(300);
        QVERIFY(FormFixture::isRunning(*f)); // no stale tick restored idle
        QVERIFY(fx.messages.empty());
        f->Button2->click();
    }

    void startDiscardsBytesThatNobodyAwaited()
    {
        LoopbackPeer peer;
        auto f = fx.start(peer.path());
        FormFixture::startRun(*f, QStringLiteral("200 201"), ContinuousTx, QStringLiteral("0"));
        QTRY_VERIFY_WITH_TIMEOUT(SentTotal >= 100, 3000); // echoes pile up unread
        f->Button2->click();
        QTest::qWait(50);
        FormFixture::startRun(*f, QStringLiteral("65 66"), SingleTxRx);
        QVERIFY(FormFixture::waitIdle(*f, 3000));
        QCOMPARE(f->Edit2->text(), QStringLiteral("66"));
        QCOMPARE(f->Label2->text(), received(2));
    }

    void repliesAfterAMissStillCount()
    {
        LoopbackPeer peer({"--ignore", "1"});
        auto f = fx.start(peer.path());
        const double t0 = NowMs();
        FormFixture::startRun(*f, QStringLiteral("7 8 9"), SingleTxRx);
        // The window is idle once the cycle is over; the report follows 100 ms later.
        QTRY_VERIFY_WITH_TIMEOUT(!fx.messages.empty(), 7000);
        QVERIFY(NowMs() - t0 >= 4000.0);
        QCOMPARE(fx.texts(), QStringList{kReplyTrouble});
        QCOMPARE(f->Label2->text(), received(2));
        QCOMPARE(ReceivedCount, 2u);
        QCOMPARE(f->Label1->text(), sent(3));
        QVERIFY(FormFixture::waitIdle(*f, 500));
        QVERIFY(f->Edit2->text().isEmpty()); // the report clears the field
        QTest::qWait(200);
        QCOMPARE(fx.messages.size(), std::size_t(1));
    }

    void continuousReceiveEndsAtTheFirstMissingReply()
    {
        LoopbackPeer peer({"--answer", "3"});
        auto f = fx.start(peer.path());
        FormFixture::startRun(*f, QStringLiteral("1 2"), ContinuousTxRx, QStringLiteral("0"));
        QTRY_VERIFY_WITH_TIMEOUT(!fx.messages.empty(), 7000);
        QCOMPARE(fx.texts(), QStringList{kReplyTrouble});
        QVERIFY(FormFixture::waitIdle(*f, 500));
        QCOMPARE(SentTotal, 4u);
        QCOMPARE(f->Label1->text(), sent(4));
        QVERIFY(f->Edit2->text().isEmpty());

        // A new Start keeps counting from where the run ended (no Stop in between).
        fx.messages.clear();
        FormFixture::startRun(*f, QStringLiteral("1 2"), ContinuousTxRx);
        QTRY_VERIFY_WITH_TIMEOUT(!fx.messages.empty(), 7000);
        QCOMPARE(SentTotal, 5u);
        QCOMPARE(f->Label1->text(), sent(5));
    }

    void withoutAPortNothingIsClaimedAsSent_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("label1");
        QTest::newRow("single") << int(SingleTx) << kPortTrouble << sent(0);
        QTest::newRow("continuous")
            << int(ContinuousTx) << kPortTrouble << QStringLiteral("Transmitting byte(s):");
        // Nothing went out, so no reply was missed: the port is the trouble in every mode.
        QTest::newRow("single receive") << int(SingleTxRx) << kPortTrouble << sent(0);
        QTest::newRow("continuous receive")
            << int(ContinuousTxRx) << kPortTrouble << QStringLiteral("Transmitting byte(s):");
    }
    void withoutAPortNothingIsClaimedAsSent()
    {
        QFETCH(int, mode);
        QFETCH(QString, message);
        QFETCH(QString, label1);
        auto f = fx.start("/dev/orvane-absent");
        QTRY_COMPARE_WITH_TIMEOUT(fx.messages.size(), std::size_t(1), 1000);
        fx.messages.clear();
        const double t0 = NowMs();
        FormFixture::startRun(*f, QStringLiteral("1 2 3"), mode, QStringLiteral("0"));
        QTRY_COMPARE_WITH_TIMEOUT(fx.texts(), QStringList{message}, 1000);
        QVERIFY(NowMs() - t0 < 1000.0); // nothing to wait for
        QVERIFY(FormFixture::waitIdle(*f, 500));
        QCOMPARE(f->Label1->text(), label1);
        QCOMPARE(SentTotal, 0u);
        QTest::qWait(150);
        QCOMPARE(fx.messages.size(), std::size_t(1));
    }

    void aReplyJustBeforeTheTimeOutCounts_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("shown");
        QTest::newRow("single receive") << int(SingleTxRx) << QStringLiteral("5");
        QTest::newRow("continuous receive") << int(ContinuousTxRx) << QStringLiteral("5 ");
    }
    void aReplyJustBeforeTheTimeOutCounts()
    {
        QFETCH(int, mode);
        QFETCH(QString, shown);
        LoopbackPeer peer({"--delay", "3900"});
        auto f = fx.start(peer.path());
        FormFixture::startRun(*f, QStringLiteral("5"), mode, QStringLiteral("1000"));
        QTRY_COMPARE_WITH_TIMEOUT(f->Edit2->text(), shown, 6000);
        QCOMPARE(f->Label2->text(), received(1));
        f->Button2->click();
        QVERIFY(FormFixture::waitIdle(*f, 500));
        QVERIFY(fx.messages.empty());
    }

    void aFloodingDeviceNeitherStallsNorBreaksTheTool_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("continuous") << int(ContinuousTx);
        QTest::newRow("continuous receive") << int(ContinuousTxRx);
    }
    void aFloodingDeviceNeitherStallsNorBreaksTheTool()
    {
        QFETCH(int, mode);
        LoopbackPeer peer({"--flood", "20000"});
        auto f = fx.start(peer.path());
        FormFixture::startRun(*f, QStringLiteral("1 2 3"), mode, QStringLiteral("0"));
        QTRY_VERIFY_WITH_TIMEOUT(SentTotal >= 300, 5000);
        QVERIFY(FormFixture::isRunning(*f));
        f->Button2->click();
        QVERIFY(FormFixture::waitIdle(*f, 1000));
        QVERIFY(fx.messages.empty());
        QVERIFY(PortOpen);
    }

    void unplugDuringARun_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("message");
        // A lost line is port trouble in every mode, not a reply that did not come.
        QTest::newRow("single receive") << int(SingleTxRx) << kPortTrouble;
        QTest::newRow("continuous") << int(ContinuousTx) << kPortTrouble;
        QTest::newRow("continuous receive") << int(ContinuousTxRx) << kPortTrouble;
    }
    void unplugDuringARun()
    {
        QFETCH(int, mode);
        QFETCH(QString, message);
        auto peer = std::make_unique<LoopbackPeer>(std::vector<std::string>{"--hangup", "2"});
        auto f = fx.start(peer->path());
        const double t0 = NowMs();
        FormFixture::startRun(*f, QStringLiteral("1 2 3 4"), mode, QStringLiteral("0"));
        QTRY_VERIFY_WITH_TIMEOUT(!fx.messages.empty(), 3000);
        QVERIFY(NowMs() - t0 < 2000.0); // a gone device is not waited for
        QCOMPARE(fx.texts(), QStringList{message});
        QVERIFY(FormFixture::waitIdle(*f, 500));
        QVERIFY(!PortOpen);
        QCOMPARE(PortFd(), -1);
        if (mode == ContinuousTx)
            QCOMPARE(f->Label1->text(), sent(static_cast<int>(SentTotal)));

        // The adapter comes back (under a new name here): picking the port again works.
        peer = std::make_unique<LoopbackPeer>();
        UsePort(0, peer->path());
        fx.messages.clear();
        FormFixture::pick(f->ComboBox1, 0);
        QVERIFY(PortOpen);
        FormFixture::startRun(*f, QStringLiteral("5"), SingleTxRx);
        QVERIFY(FormFixture::waitIdle(*f, 3000));
        QCOMPARE(f->Edit2->text(), QStringLiteral("5"));
        QVERIFY(fx.messages.empty());
    }

    void stopDropsWhatIsStillQueuedForTheLine()
    {
        PtyPair pty;
        auto f = fx.start(pty.path());
        // A pty never reports queued output; the driver of a slow line would hold these.
        SetOutputDiscardForTesting([](int) { return std::uint32_t(5); });
        FormFixture::startRun(*f, QStringLiteral("1 2 3 4"), ContinuousTx, QStringLiteral("0"));
        QTRY_VERIFY_WITH_TIMEOUT(SentTotal >= 40, 3000);
        f->Button2->click();
        QCOMPARE(SentTotal, 0u);
        QVERIFY(FormFixture::isIdle(*f));
        QTRY_VERIFY_WITH_TIMEOUT(!f->running(), 1000);
        // Everything written reached the far end of the pty; 5 of them "were still queued".
        std::size_t written = 0;
        for (std::vector<unsigned char> got; !(got = pty.read(4096, 100)).empty();)
            written += got.size();
        QCOMPARE(f->Label1->text(), sent(int(written) - 5));
    }

    void aLongPauseDoesNotOutliveItsRun()
    {
        PtyPair pty;
        auto f = fx.start(pty.path());
        FormFixture::startRun(*f, QStringLiteral("1"), ContinuousTx, QStringLiteral("2147483647"));
        QCOMPARE(readSoon(pty, 1, 2000), std::vector<unsigned char>{1}); // the first cycle
        f->Button2->click();
        const double t0 = NowMs();
        FormFixture::startRun(*f, QStringLiteral("2"), SingleTx, QStringLiteral("100"));
        QCOMPARE(readSoon(pty, 1, 2000), std::vector<unsigned char>{2});
        QVERIFY(NowMs() - t0 < 1000.0);
        QVERIFY(FormFixture::waitIdle(*f, 1000));
    }

    void singleReceiveCountsOnlyBytesThatWentOut()
    {
        // The device vanishes when the 7th byte reaches it: 7 went out, 3 never did.
        LoopbackPeer peer({"--hangup", "6"});
        auto f = fx.start(peer.path());
        FormFixture::startRun(*f, QStringLiteral("1 2 3 4 5 6 7 8 9 10"), SingleTxRx);
        QTRY_VERIFY_WITH_TIMEOUT(!fx.messages.empty(), 5000);
        QCOMPARE(fx.texts(), QStringList{kPortTrouble});
        QCOMPARE(fx.messages.front().detail,
                 QStringLiteral("The device stopped taking bytes (disconnected?)."));
        QCOMPARE(f->Label1->text(), sent(7));
        QCOMPARE(f->Label2->text(), received(6));
    }

    void anEmptyListDoesNotSpin()
    {
        PtyPair pty;
        auto f = fx.start(pty.path());
        FormFixture::startRun(*f, QString(), ContinuousTxRx, QStringLiteral("0"));
        QTest::qWait(100);
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        QTest::qWait(500);
        ::getrusage(RUSAGE_SELF, &after);
        QVERIFY(FormFixture::isRunning(*f)); // still cycling, as the window promises...
        const auto cpuMs = [](const rusage &r) {
            return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0
                + static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
        };
        // ...idly: a spinning cycle would take the whole 500 ms of a core.
        QVERIFY2(cpuMs(after) - cpuMs(before) < 100.0,
                 qPrintable(QString::number(cpuMs(after) - cpuMs(before))));
        f->Button2->click();
        QVERIFY(fx.messages.empty());
    }

    // The window never waits on the line: a click during a reply wait is handled at once by
    // its control as shown. Start is greyed and starts nothing; Stop ends the run then and
    // there, and the wait it cut short is no missing reply. Posted from another thread, the
    // clicks arrive while the runner waits for a reply.
    void clicksDuringAWaitActAtOnce_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("clickStop");
        QTest::addColumn<long>("bytesAtTheEnd");
        QTest::addColumn<QString>("received");
        QTest::newRow("Start while greyed starts nothing")
            << int(SingleTxRx) << false << 2L << u"2"_s;
        QTest::newRow("Stop ends the wait at once") << int(ContinuousTxRx) << true << 1L << u""_s;
    }
    void clicksDuringAWaitActAtOnce()
    {
        QFETCH(int, mode);
        QFETCH(bool, clickStop);
        QFETCH(long, bytesAtTheEnd);
        QFETCH(QString, received);
        LoopbackPeer slow({"--delay", "600"});
        auto f = fx.start(slow.path());
        int runs = 0;
        const auto begin = f->Timer1->OnTimer;
        f->Timer1->OnTimer = [&] {
            ++runs;
            begin();
        };
        FormFixture::startRun(*f, QStringLiteral("1 2"), mode, QStringLiteral("0"));
        QPushButton *target = clickStop ? f->Button2 : f->Button1;
        std::atomic<double> clickedAt{0};
        std::thread clicker([target, &clickedAt] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            QMetaObject::invokeMethod(
                target,
                [target, &clickedAt] {
                    clickedAt = NowMs();
                    target->click();
                },
                Qt::QueuedConnection);
        });
        QVERIFY(QTest::qWaitFor([&] { return clickedAt > 0; }, 3000));
        clicker.join(); // before any check can return
        if (clickStop) {
            QVERIFY(FormFixture::isIdle(*f));
            QTRY_VERIFY_WITH_TIMEOUT(!f->running(), 1000);
            const double took = NowMs() - clickedAt;
            QVERIFY2(took < 200.0, qPrintable(QString::number(took))); // a bound, not the goal
        }
        QVERIFY(FormFixture::waitIdle(*f, 3000));
        QTest::qWait(800);
        QCOMPARE(runs, 1); // no second run
        QCOMPARE(slow.bytesRead(), bytesAtTheEnd);
        QCOMPARE(f->Edit2->text(), received);
        QVERIFY(fx.messages.empty()); // the abandoned wait is no missing reply
    }

    // With the window too: the reply times of the run on the received counter, and --trace.
    void replyTimesAndTraceWithTheWindow()
    {
        LoopbackPeer peer;
        auto f = fx.start(peer.path());
        std::FILE *trace = std::tmpfile();
        f->setTrace(trace, false);
        FormFixture::startRun(*f, QStringLiteral("65 66"), ContinuousTxRx, QStringLiteral("10"));
        QTRY_VERIFY_WITH_TIMEOUT(SentTotal >= 6, 3000);
        f->Button2->click();
        QTRY_VERIFY_WITH_TIMEOUT(!f->running(), 1000);
        const std::uint32_t total = static_cast<std::uint32_t>(peer.bytesRead());
        QVERIFY2(f->Label2->toolTip().startsWith(QStringLiteral("Reply times of this run: min ")),
                 qPrintable(f->Label2->toolTip()));
        std::rewind(trace);
        int out = 0, in = 0;
        char line[256];
        while (std::fgets(line, sizeof line, trace)) {
            const QString l = QString::fromLatin1(line);
            if (l.contains(u" >  65 0x41") || l.contains(u" >  66 0x42"))
                ++out;
            else if (l.contains(u" <  65 0x41 ") || l.contains(u" <  66 0x42 "))
                ++in;
        }
        std::fclose(trace);
        f->setTrace(nullptr, false);
        QCOMPARE(out, int(total));
        // Every reply, but the one whose wait Stop may have cut short.
        // The reply times come first; what the driver cannot report may follow.
        QVERIFY2(f->Label2->toolTip()
                     .section(u'\n', 0, 0)
                     .endsWith(QStringLiteral("(%1 replies)").arg(in)),
                 qPrintable(f->Label2->toolTip()));
        QVERIFY2(in == int(total) || in == int(total) - 1, qPrintable(QString::number(in)));
    }

    // A click on Stop whose press came between two cycles and whose release came inside the
    // next one still stops the run after that cycle.
    void aClickSplitAcrossACycleStillStops()
    {
        LoopbackPeer slow({"--delay", "300"});
        auto f = fx.start(slow.path());
        f->show();
        FormFixture::startRun(*f, QStringLiteral("1"), ContinuousTxRx, QStringLiteral("1000"));
        QTRY_COMPARE_WITH_TIMEOUT(f->Edit2->text(), QStringLiteral("1 "), 3000); // in the pause
        QTest::mousePress(f->Button2, Qt::LeftButton);
        QPushButton *stop = f->Button2;
        std::thread releaser([stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1150)); // inside cycle 2
            const QPointF at(stop->width() / 2.0, stop->height() / 2.0);
            QCoreApplication::postEvent(stop,
                                        new QMouseEvent(QEvent::MouseButtonRelease, at,
                                                        stop->mapToGlobal(at), Qt::LeftButton,
                                                        Qt::NoButton, Qt::NoModifier));
        });
        const bool stopped = FormFixture::waitIdle(*f, 4000);
        releaser.join();
        QVERIFY(stopped);
        QTest::qWait(1500);
        QCOMPARE(slow.bytesRead(), 2L); // cycle 2 ran, no third
    }

    // Real input arrives at the window first and is handed on to the widget under the
    // pointer; a click on Stop made during a wait must be recognised as one.
    void aRealClickOnStopDuringAWait()
    {
        LoopbackPeer slow({"--delay", "300"});
        auto f = fx.start(slow.path());
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.get()));
        FormFixture::startRun(*f, QStringLiteral("1"), ContinuousTxRx, QStringLiteral("0"));
        QWindow *window = f->windowHandle();
        const QPoint at = f->Button2->geometry().center();
        std::thread clicker([window, at] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200)); // inside cycle 1
            // As the window system delivers it: to the window, at Stop's place.
            QMetaObject::invokeMethod(
                window, [window, at] { QTest::mouseClick(window, Qt::LeftButton, {}, at); },
                Qt::QueuedConnection);
        });
        const bool stopped = FormFixture::waitIdle(*f, 3000);
        clicker.join();
        QVERIFY(stopped);
        QTest::qWait(700);
        QCOMPARE(slow.bytesRead(), 1L);
    }
};

QTEST_MAIN(CyclesTest)
#include "test_cycles.moc"
