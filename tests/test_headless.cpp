// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// Runs without a window: the real program with --headless against the loopback device (or
// a pty whose far end the test holds), its exit codes, summary, trace and JSON.

#include "app/exit_codes.h"
#include "serial/lockfile.h"
#include "tests/fake_sys.h"
#include "tests/pty_fixture.h"
#include "tests/remote_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <asm/termbits.h>
#include <atomic>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The parts under test, by their plain names.
using namespace app;
using namespace serial;

using namespace Qt::Literals::StringLiterals;

namespace {

// The ranking of several lines' exit codes, every pair: a signal, then port trouble, then a
// reply that differed, then a missing one, then a pass (a usage error ends before any run).
static_assert(app::WorstExitCode(0, 1) == 1 && app::WorstExitCode(1, 0) == 1);
static_assert(app::WorstExitCode(1, 3) == 3 && app::WorstExitCode(3, 1) == 3);
static_assert(app::WorstExitCode(0, 3) == 3 && app::WorstExitCode(3, 0) == 3);
static_assert(app::WorstExitCode(3, 2) == 2 && app::WorstExitCode(2, 3) == 2);
static_assert(app::WorstExitCode(1, 2) == 2 && app::WorstExitCode(2, 1) == 2);
static_assert(app::WorstExitCode(0, 2) == 2 && app::WorstExitCode(2, 0) == 2);
static_assert(app::WorstExitCode(2, 130) == 130 && app::WorstExitCode(130, 2) == 130);
static_assert(app::WorstExitCode(3, 143) == 143 && app::WorstExitCode(143, 0) == 143);
static_assert(app::WorstExitCode(0, 0) == 0);
// A pass across gaps (4) is worse than a pass only.
static_assert(app::WorstExitCode(0, 4) == 4 && app::WorstExitCode(4, 0) == 4);
static_assert(app::WorstExitCode(4, 1) == 1 && app::WorstExitCode(1, 4) == 1);
static_assert(app::WorstExitCode(4, 3) == 3 && app::WorstExitCode(2, 4) == 2);
static_assert(app::WorstExitCode(4, 130) == 130);

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
    double ms = 0;
};

// Starts the program without a window, every Com mapped to a path that does not exist;
// inside `wrapper` (a command that ends by running its arguments) when given.
void startHeadless(QProcess &p, const QStringList &args, const QMap<QString, QString> &extra = {},
                   const QStringList &wrapper = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"DISPLAY"_s); // no display is needed
    for (int i = 1; i <= 4; ++i)
        env.insert(u"ORVANE_COM%1"_s.arg(i), u"/dev/orvane-absent"_s);
    for (auto it = extra.begin(); it != extra.end(); ++it)
        env.insert(it.key(), it.value());
    p.setProcessEnvironment(env);
    const QStringList own = QStringList{QStringLiteral(ORVANE_APP_BINARY), u"--headless"_s} + args;
    if (wrapper.isEmpty())
        p.start(own.first(), own.mid(1));
    else
        p.start(wrapper.first(), wrapper.mid(1) + own);
}

Run run(const QStringList &args, int timeoutMs = 20000, const QMap<QString, QString> &extra = {})
{
    QProcess p;
    const double t0 = NowMs();
    startHeadless(p, args, extra);
    p.waitForFinished(timeoutMs);
    Run r;
    r.ms = NowMs() - t0;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// Command-line options for the loopback device, as a table row gives them.
std::vector<std::string> options(const QStringList &args)
{
    std::vector<std::string> out;
    for (const QString &a : args)
        out.push_back(a.toStdString());
    return out;
}

QJsonObject summaryOf(const QString &out)
{
    const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
    return lines.isEmpty()
        ? QJsonObject()
        : QJsonDocument::fromJson(lines.last().toUtf8()).object()[u"summary"_s].toObject();
}

} // namespace

class HeadlessTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void exitCodesAndSummary_data()
    {
        QTest::addColumn<QStringList>("device"); // loopback options
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("replies");
        QTest::addColumn<int>("missing");
        QTest::newRow("every reply")
            << QStringList{} << QStringList{u"--mode"_s,   u"Continuous Transmit and Receive"_s,
                                            u"--bytes"_s,  u"1 2 3"_s,
                                            u"--pause"_s,  u"0"_s,
                                            u"--cycles"_s, u"1000"_s}
            << 0 << 3000 << 3000 << 0;
        QTest::newRow("a reply missing ends a continuous run")
            << QStringList{u"--answer"_s, u"3"_s}
            << QStringList{u"--mode"_s,  u"continuous-receive"_s,
                           u"--bytes"_s, u"1 2"_s,
                           u"--pause"_s, u"0"_s}
            << 1 << 4 << 3 << 1;
        QTest::newRow("a late reply still counts")
            << QStringList{u"--delay"_s, u"3900"_s}
            << QStringList{u"--mode"_s, u"single-receive"_s, u"--bytes"_s, u"5"_s} << 0 << 1 << 1
            << 0;
        QTest::newRow("the device unplugs itself")
            << QStringList{u"--hangup"_s, u"5"_s}
            << QStringList{u"--mode"_s, u"continuous"_s, u"--bytes"_s,
                           u"1 2 3"_s,  u"--pause"_s,    u"10"_s}
            << 2 << -1 << 0 << 0;
        QTest::newRow("a single run that misses a reply is no pass")
            << QStringList{u"--ignore"_s, u"1"_s}
            << QStringList{u"--mode"_s, u"single-receive"_s, u"--bytes"_s, u"1 2"_s} << 1 << 2 << 1
            << 1;
        // Byte 2 reaches the device as it hangs up; byte 3 never goes out.
        QTest::newRow("a line lost mid-run in a receive mode")
            << QStringList{u"--hangup"_s, u"1"_s}
            << QStringList{u"--mode"_s, u"single-receive"_s, u"--bytes"_s, u"1 2 3"_s} << 2 << 2
            << 1 << 1;
        QTest::newRow("transmit only, a number of cycles")
            << QStringList{}
            << QStringList{u"--mode"_s,  u"continuous"_s, u"--bytes"_s,  u"$41 0x42"_s,
                           u"--pause"_s, u"0"_s,          u"--cycles"_s, u"50"_s}
            << 0 << 100 << 0 << 0;
    }
    void exitCodesAndSummary()
    {
        QFETCH(QStringList, device);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(int, sent);
        QFETCH(int, replies);
        QFETCH(int, missing);
        LoopbackPeer peer(options(device));
        QVERIFY(peer.ok());
        const Run r = run(
            QStringList{u"--device"_s, QString::fromStdString(peer.path()), u"--json"_s} + args);
        QVERIFY2(r.exitCode == exitCode, qPrintable(r.out + r.err));
        const QJsonObject s = summaryOf(r.out);
        if (sent >= 0)
            QCOMPARE(s[u"sent"_s].toInt(), sent);
        QCOMPARE(s[u"replies"_s].toInt(), replies);
        QCOMPARE(s[u"missing"_s].toInt(), missing);
        QCOMPARE(s[u"exit"_s].toInt(), exitCode);
        if (replies > 0) {
            const QJsonObject ms = s[u"reply_ms"_s].toObject();
            QVERIFY(ms[u"min"_s].toDouble() <= ms[u"median"_s].toDouble());
            QVERIFY(ms[u"median"_s].toDouble() <= ms[u"p99"_s].toDouble());
            QVERIFY(ms[u"p99"_s].toDouble() <= ms[u"max"_s].toDouble());
        }
        // What the far end read is what the summary says went out.
        if (exitCode != 2)
            QCOMPARE(peer.bytesRead(), long(sent));
    }

    // --on-unplug wait: a device that hangs up and comes back behind its name (a pty behind a
    // link here) is waited for; the run goes on with the next byte, counts each gap and the
    // byte it lost (sent, its reply lost: neither a reply nor a missing one), and is no plain
    // pass. A wait that runs out is port trouble, soon after its time.
    void aLostLineIsWaitedFor_data()
    {
        QTest::addColumn<QStringList>("device"); // loopback options besides --link
        QTest::addColumn<QString>("onUnplug");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("gaps");
        QTest::addColumn<int>("replies");
        QTest::addColumn<int>("missing");
        const QStringList twice{u"--hangup"_s, u"100"_s,       u"--return-after"_s,
                                u"300"_s,      u"--returns"_s, u"2"_s};
        QTest::newRow("back twice: exit 4") << twice << u"wait"_s << 4 << 2 << 598 << 0;
        QTest::newRow("back twice, a wrong reply: exit 3")
            << twice + QStringList{u"--corrupt"_s, u"50"_s} << u"wait=5s"_s << 3 << 2 << 598 << 0;
        QTest::newRow("never back: exit 2")
            << QStringList{u"--hangup"_s, u"100"_s} << u"wait=500ms"_s << 2 << 1 << 100 << 0;
        QTest::newRow("stop, as without the choice")
            << QStringList{u"--hangup"_s, u"100"_s} << u"stop"_s << 2 << 0 << 100 << 1;
    }
    void aLostLineIsWaitedFor()
    {
        QFETCH(QStringList, device);
        QFETCH(QString, onUnplug);
        QFETCH(int, exitCode);
        QFETCH(int, gaps);
        QFETCH(int, replies);
        QFETCH(int, missing);
        QTemporaryDir dir;
        const QString link = dir.filePath(u"adapter"_s);
        LoopbackPeer peer(options(QStringList{u"--link"_s, link} + device));
        QVERIFY(peer.ok());
        const Run r
            = run({u"--device"_s, link, u"--json"_s, u"--trace"_s, u"--mode"_s,
                   u"continuous-receive"_s, u"--bytes"_s, u"1 2 3"_s, u"--pause"_s, u"0"_s,
                   u"--cycles"_s, u"200"_s, u"--expect"_s, u"echo"_s, u"--on-unplug"_s, onUnplug});
        QVERIFY2(r.exitCode == exitCode, qPrintable(r.err + r.out.right(2000)));
        const QJsonObject s = summaryOf(r.out);
        QCOMPARE(s[u"exit"_s].toInt(), exitCode);
        QCOMPARE(s[u"gaps"_s].toInt(), gaps);
        QCOMPARE(s[u"replies"_s].toInt(), replies);
        QCOMPARE(s[u"missing"_s].toInt(), missing);
        QCOMPARE(s[u"bytes_lost_in_gaps"_s].toInt(), gaps);
        // Every byte that went out came back, was lost in a gap, or (without waiting) is missing.
        QCOMPARE(s[u"sent"_s].toInt(), replies + gaps + missing);
        if (gaps == 0)
            return;
        // One event per loss and per return, with the wall-clock time.
        QCOMPARE(r.out.count(u"\"event\":\"line_lost\""_s), gaps);
        QCOMPARE(r.out.count(u"\"event\":\"line_back\""_s), exitCode == 2 ? 0 : gaps);
        const double without = s[u"without_line_s"_s].toDouble();
        if (exitCode == 2) {
            QVERIFY2(r.err.contains(u"did not come back within 0.5 s"_s), qPrintable(r.err));
            QVERIFY2(without >= 0.5 && without < 2.0, qPrintable(QString::number(without)));
        } else {
            // Each return is seen when it happens: never before, and not long after.
            QVERIFY2(without >= 0.6 && without < 2.0, qPrintable(QString::number(without)));
            QVERIFY(s[u"longest_gap_s"_s].toDouble() >= 0.3);
        }
    }

    // A device known by a link is back only when the link is made anew: a link left as it
    // was that now leads to another device (here through a second link re-pointed behind it;
    // in life, another program's pty that took the old number) is not taken.
    void aStaleLinkToAnotherDeviceIsNotTaken()
    {
        QTemporaryDir dir;
        LoopbackPeer lost({"--hangup", "50"});
        LoopbackPeer other;
        QVERIFY(lost.ok() && other.ok());
        const QString inner = dir.filePath(u"inner"_s), outer = dir.filePath(u"adapter"_s);
        QVERIFY(QFile::link(QString::fromStdString(lost.path()), inner));
        QVERIFY(QFile::link(inner, outer));
        QProcess p;
        startHeadless(p,
                      {u"--device"_s, outer, u"--mode"_s, u"continuous-receive"_s, u"--bytes"_s,
                       u"1 2 3"_s, u"--pause"_s, u"0"_s, u"--on-unplug"_s, u"wait=1500ms"_s});
        // Hung up: its pty is gone (the loopback says nothing more until it is stopped).
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QString::fromStdString(lost.path())), 5000);
        QVERIFY(QFile::remove(inner));
        QVERIFY(QFile::link(QString::fromStdString(other.path()), inner));
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 2);
        QCOMPARE(other.bytesRead(), 0L);
    }

    // The real ser2net stopped mid-run and started again on its port: the run waits for the
    // address, tries it again after 1 s, then 2 s (never more than once a second), goes on
    // once it answers, and counts the gap.
    void aDroppedConnectionIsWaitedFor()
    {
        if (Ser2netProgram().empty())
            QFAIL("ser2net is not installed (./test installs it)");
        LoopbackPeer device;
        QVERIFY(device.ok());
        const int port = FreeTcpPort();
        auto server = std::make_unique<Ser2net>(device.path(), port, true);
        QVERIFY(server->ok());
        QProcess p;
        startHeadless(p,
                      {u"--device"_s, u"rfc2217://127.0.0.1:%1"_s.arg(port), u"--json"_s,
                       u"--trace"_s, u"--mode"_s, u"continuous-receive"_s, u"--bytes"_s, u"1 2 3"_s,
                       u"--pause"_s, u"10"_s, u"--for"_s, u"7s"_s, u"--expect"_s, u"echo"_s,
                       u"--on-unplug"_s, u"wait=20s"_s});
        QTest::qWait(1500);
        server->stop();
        QTest::qWait(1500);
        server = std::make_unique<Ser2net>(device.path(), port, true);
        QVERIFY(server->ok());
        QVERIFY(p.waitForFinished(20000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(p.exitCode() == 4, qPrintable(err + out.right(1500)));
        const QJsonObject s = summaryOf(out);
        QCOMPARE(s[u"gaps"_s].toInt(), 1);
        QCOMPARE(s[u"missing"_s].toInt(), 0);
        // Back at the second try, 3 s after the loss: down for 1.5 s, tried at 1 s and at 3 s.
        const double without = s[u"without_line_s"_s].toDouble();
        QVERIFY2(without >= 2.9 && without < 4.5, qPrintable(QString::number(without)));
        QCOMPARE(out.count(u"\"event\":\"line_back\""_s), 1);
    }

    // The line settings end to end: what the line really ran at is in the summary, a
    // device with other settings damages the replies (counted, never a pass), and a pty
    // refuses what it cannot do.
    void lineSettingsEndToEnd_data()
    {
        QTest::addColumn<QString>("peer"); // device: the simulated RFC 2217 device at 9600 8N1
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("line"); // the summary's "line", as rate framing flow
        QTest::addColumn<int>("damaged");
        QTest::addColumn<QString>("errors"); // the line errors counted, as frame/parity
        const QStringList receive{u"--mode"_s, u"single-receive"_s, u"--bytes"_s, u"1 2 3"_s};
        QTest::newRow("device, its own settings")
            << u"device"_s << receive + QStringList{u"--rate"_s, u"9600"_s} << 0
            << u"9600 8N1 none"_s << 0 << u"0/0"_s;
        QTest::newRow("device, another rate")
            << u"device"_s << receive + QStringList{u"--rate"_s, u"19200"_s} << 1
            << u"19200 8N1 none"_s << 3 << u"3/0"_s;
        QTest::newRow("device, another parity")
            << u"device"_s
            << receive + QStringList{u"--rate"_s, u"9600"_s, u"--framing"_s, u"8E1"_s} << 1
            << u"9600 8E1 none"_s << 3 << u"0/3"_s;
        QTest::newRow("ser2net, 250000 8E2 RTS/CTS")
            << u"ser2net"_s
            << QStringList{u"--rate"_s,  u"250000"_s,  u"--framing"_s, u"8E2"_s,
                           u"--flow"_s,  u"rts-cts"_s, u"--mode"_s,    u"continuous-receive"_s,
                           u"--bytes"_s, u"1 2 3"_s,   u"--for"_s,     u"1s"_s}
            << 0 << u"250000 8E2 rts-cts"_s << 0 << QString();
        QTest::newRow("pty, a rate of its own")
            << u"pty"_s << receive + QStringList{u"--rate"_s, u"250000"_s, u"--framing"_s, u"8N2"_s}
            << 0 << u"250000 8N2 none"_s << 0 << QString();
        QTest::newRow("pty, 7E1") << u"pty"_s << receive + QStringList{u"--framing"_s, u"7E1"_s}
                                  << 2 << QString() << 0 << QString();
    }
    void lineSettingsEndToEnd()
    {
        QFETCH(QString, peer);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, line);
        QFETCH(int, damaged);
        QFETCH(QString, errors);
        std::unique_ptr<LoopbackPeer> loopback;
        std::unique_ptr<Ser2net> server;
        QString device;
        if (peer == u"device") {
            loopback = std::make_unique<LoopbackPeer>(
                std::vector<std::string>{"--rfc2217", "0", "--rate", "9600", "--framing", "8N1"});
            device = QString::fromStdString(loopback->path());
        } else {
            loopback = std::make_unique<LoopbackPeer>();
            device = QString::fromStdString(loopback->path());
            if (peer == u"ser2net") {
                if (Ser2netProgram().empty())
                    QSKIP("ser2net is not installed (./test installs it)");
                const int port = FreeTcpPort();
                server = std::make_unique<Ser2net>(loopback->path(), port, true);
                QVERIFY(server->ok());
                device = u"rfc2217://127.0.0.1:%1"_s.arg(port);
            }
        }
        QVERIFY(loopback->ok());
        const Run r = run(QStringList{u"--device"_s, device, u"--json"_s} + args);
        QVERIFY2(r.exitCode == exitCode, qPrintable(r.out + r.err));
        if (exitCode == 2) {
            QCOMPARE(r.err.split(u'\n', Qt::SkipEmptyParts),
                     (QStringList{u"It is impossible to open serial port."_s,
                                  device + u" does not support 7 data bits: it stays at 8"_s}));
            QCOMPARE(loopback->bytesRead(), 0L);
            return;
        }
        const QJsonObject s = summaryOf(r.out);
        const QJsonObject l = s[u"line"_s].toObject();
        QCOMPARE(u"%1 %2 %3"_s.arg(l[u"rate"_s].toInt())
                     .arg(l[u"framing"_s].toString(), l[u"flow"_s].toString()),
                 line);
        QCOMPARE(s[u"damaged"_s].toInt(), damaged);
        QCOMPARE(s[u"replies"_s].toInt() + damaged, s[u"sent"_s].toInt());
        if (!errors.isEmpty()) {
            const QJsonObject e = s[u"line_errors"_s].toObject();
            QCOMPARE(u"%1/%2"_s.arg(e[u"frame"_s].toInt()).arg(e[u"parity"_s].toInt()), errors);
        }
    }

    // An adapter this machine does not have (a CH340, a CP2102...) stood in for by a pty whose
    // sysfs entry, in a private mount namespace, says it is one: what its driver cannot see
    // is said unseen, a rate it would clamp is refused before the open, and input parity
    // checking (with marking) is on at every framing, as cp210x and the 8250 need for their
    // counters to mean anything. A pty keeps no parity (its driver clears PARENB), so parity
    // itself is the real drivers' test.
    void aFixtureAdapterSaysWhatItCannotSee_data()
    {
        QTest::addColumn<QString>("driver"); // as sysfs has it
        QTest::addColumn<QString>("classFiles"); // "uartclk=1843200,type=4"
        QTest::addColumn<QString>("product");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("said"); // in the text summary or on standard error
        QTest::newRow("ch341") << u"ch341-uart"_s << QString() << u"USB Serial"_s << QStringList{}
                               << 0
                               << QStringList{u"adapter USB Serial (ch341)"_s,
                                              u"line errors: not reported by ch341"_s};
        QTest::newRow("ch341, a rate it would clamp")
            << u"ch341-uart"_s << QString() << u"USB Serial"_s
            << QStringList{u"--rate"_s, u"4000000"_s} << 2
            << QStringList{u"The ch341 driver cannot run 4000000 bits/s; it would clamp to "
                           "3000000 without a word."_s};
        QTest::newRow("cp210x") << u"cp210x"_s << QString()
                                << u"CP2102 USB to UART Bridge Controller"_s << QStringList{} << 0
                                << QStringList{
                                       u"adapter CP2102 USB to UART Bridge Controller (cp210x)"_s};
        QTest::newRow("pl2303") << u"pl2303"_s << QString() << u"USB-Serial Controller"_s
                                << QStringList{} << 0
                                << QStringList{u"line errors: not counted by pl2303"_s};
        QTest::newRow("8250") << u"serial8250"_s << u"uartclk=1843200,type=4"_s << QString()
                              << QStringList{} << 0 << QStringList{u"adapter 16550A (8250)"_s};
    }
    void aFixtureAdapterSaysWhatItCannotSee()
    {
        QFETCH(QString, driver);
        QFETCH(QString, classFiles);
        QFETCH(QString, product);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QStringList, said);
        if (::geteuid() != 0 || QStandardPaths::findExecutable(u"unshare"_s).isEmpty())
            QSKIP("needs root and unshare(1) for a private mount namespace");
        PtyPair pty;
        QVERIFY(pty.ok());
        struct stat st
        {
        };
        QVERIFY(::stat(pty.path().c_str(), &st) == 0);
        QMap<QString, QString> files;
        for (const QString &kv : classFiles.split(u',', Qt::SkipEmptyParts))
            files.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
        FakeSys sys;
        QVERIFY(sys.make(u"ttyUSB0"_s, driver, files, {}, product, st.st_rdev));
        // Only this run's namespace sees the fake entry; the pty has no real one. In a chroot
        // "/" is no mount point and cannot be made private, /sys can: the tmpfs must never
        // reach the machine's own /sys.
        const QStringList wrapper{
            u"unshare"_s,
            u"-m"_s,
            u"--propagation"_s,
            u"unchanged"_s,
            u"sh"_s,
            u"-ec"_s,
            u"mount --make-rprivate / 2>/dev/null || mount --make-rprivate /sys; "
            "mount -t tmpfs none /sys/dev/char; ln -s \"$1\" \"/sys/dev/char/$2\"; shift 2; "
            "exec \"$@\""_s,
            u"sh"_s,
            sys.classDir,
            u"%1:%2"_s.arg(major(st.st_rdev)).arg(minor(st.st_rdev))};
        QProcess p;
        startHeadless(p,
                      QStringList{u"--device"_s, QString::fromStdString(pty.path()), u"--mode"_s,
                                  u"single-receive"_s, u"--bytes"_s, u"7"_s}
                          + args,
                      {}, wrapper);
        QVERIFY(p.waitForStarted());
        if (exitCode == 0) {
            // While the run waits for its reply, the line is as the tool set it up.
            QCOMPARE(pty.read(1, 5000), std::vector<unsigned char>{7});
            termios2 t{};
            QVERIFY(::ioctl(pty.master(), TCGETS2, &t) == 0);
            QVERIFY2((t.c_iflag & (INPCK | PARMRK)) == (INPCK | PARMRK),
                     qPrintable(u"c_iflag %1"_s.arg(t.c_iflag, 0, 8)));
            pty.write({7});
        }
        QVERIFY(p.waitForFinished(20000));
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput())
            + QString::fromLocal8Bit(p.readAllStandardError());
        QVERIFY2(p.exitCode() == exitCode, qPrintable(out));
        for (const QString &text : said)
            QVERIFY2(out.contains(text), qPrintable(out));
    }

    // Each line setting has its own precedence, whoever named the device: ports.conf's rate
    // and framing hold for a device from the environment or --com1, in both forms of the file.
    void portsConfSettingsHoldWhereverTheDeviceComesFrom_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("viaEnvironment");
        const QString section = u"[Com1]\nrate=250000\nframing=8N2\n"_s;
        const QString flat = u"Com1\\rate=250000\nCom1\\framing=8N2\n"_s;
        QTest::newRow("[Com1] section, ORVANE_COM1") << section << true;
        QTest::newRow("Com1\\rate, ORVANE_COM1") << flat << true;
        QTest::newRow("[Com1] section, --com1") << section << false;
        QTest::newRow("Com1\\rate, --com1") << flat << false;
    }
    void portsConfSettingsHoldWhereverTheDeviceComesFrom()
    {
        QFETCH(QString, file);
        QFETCH(bool, viaEnvironment);
        LoopbackPeer peer;
        QVERIFY(peer.ok());
        QTemporaryDir config;
        QVERIFY(QDir().mkpath(config.path() + u"/orvane-rs232c"_s));
        QFile f(config.path() + u"/orvane-rs232c/ports.conf"_s);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file.toUtf8());
        f.close();
        const QString device = QString::fromStdString(peer.path());
        QMap<QString, QString> env{{u"XDG_CONFIG_HOME"_s, config.path()}};
        QStringList args{u"--mode"_s, u"single-receive"_s, u"--bytes"_s, u"1"_s};
        if (viaEnvironment)
            env.insert(u"ORVANE_COM1"_s, device);
        else
            args << u"--com1"_s << device;
        const Run r = run(args, 20000, env);
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains(u"line 250000 8N2"_s), qPrintable(r.out));
    }

    // A setting that makes no sense stops the run wherever it came from, as on the command
    // line, and the message names where that was; nothing is sent.
    void aBadSettingStopsTheRunWhereverItCameFrom_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("file"); // ports.conf
        QTest::addColumn<QString>("said");
        QTest::newRow("ORVANE_RATE=abc")
            << u"ORVANE_RATE"_s << u"abc"_s << QString()
            << u"the rate 'abc' in the environment is not a whole number from 50 to 4000000."_s;
        QTest::newRow("ORVANE_FRAMING=9X3")
            << u"ORVANE_FRAMING"_s << u"9X3"_s << QString()
            << u"the framing '9X3' in the environment is not one such as 8N1 or 7E1."_s;
        QTest::newRow("ports.conf rate=-1")
            << QString() << QString() << u"[Com1]\nrate=-1\n"_s
            << u"the rate '-1' in %1 (Com1) is not a whole number from 50 to 4000000."_s;
    }
    void aBadSettingStopsTheRunWhereverItCameFrom()
    {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(QString, file);
        QFETCH(QString, said);
        LoopbackPeer peer;
        QVERIFY(peer.ok());
        QTemporaryDir config;
        QMap<QString, QString> env{{u"XDG_CONFIG_HOME"_s, config.path()},
                                   {u"ORVANE_COM1"_s, QString::fromStdString(peer.path())}};
        if (!variable.isEmpty())
            env.insert(variable, value);
        const QString conf = config.path() + u"/orvane-rs232c/ports.conf"_s;
        if (!file.isEmpty()) {
            QVERIFY(QDir().mkpath(config.path() + u"/orvane-rs232c"_s));
            QFile f(conf);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(file.toUtf8());
        }
        const Run r = run({u"--port"_s, u"Com1"_s, u"--bytes"_s, u"1 2"_s}, 20000, env);
        QCOMPARE(r.exitCode, 64);
        QVERIFY2(r.err.contains(said.contains(u"%1"_s) ? said.arg(conf) : said), qPrintable(r.err));
        QCOMPARE(peer.bytesRead(), 0L);
    }

    // A pulse or a BREAK on a port without modem lines (a pty) is no success: it says that
    // nothing happened, and nothing runs.
    void pulseAndBreakWithoutModemLinesAreRefused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("said");
        QTest::newRow("pulse") << QStringList{u"--pulse"_s, u"dtr:100ms"_s}
                               << u"has no modem lines: nothing was pulsed."_s;
        QTest::newRow("break") << QStringList{u"--break"_s, u"250"_s}
                               << u"cannot send a BREAK (a pseudo-terminal or a raw TCP line has "
                                  "no line to hold): nothing was sent."_s;
    }
    void pulseAndBreakWithoutModemLinesAreRefused()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, said);
        LoopbackPeer peer;
        const Run r = run(
            QStringList{u"--device"_s, QString::fromStdString(peer.path()), u"--bytes"_s, u"1"_s}
            + args);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(said), qPrintable(r.err));
        QCOMPARE(peer.bytesRead(), 0L);
    }

    // --trace into a pipe can be watched live: a byte's line arrives while its reply is still
    // awaited, not when the run ends.
    void theTraceReachesAPipeAsTheRunGoes()
    {
        LoopbackPeer silent({"--silent"});
        QVERIFY(silent.ok());
        QProcess p;
        startHeadless(p,
                      {u"--device"_s, QString::fromStdString(silent.path()), u"--mode"_s,
                       u"single-receive"_s, u"--bytes"_s, u"7 8"_s, u"--trace"_s});
        QVERIFY(p.waitForStarted());
        const double t0 = NowMs();
        QByteArray seen;
        while (!seen.contains(">   7 0x07") && NowMs() - t0 < 3000) {
            p.waitForReadyRead(100);
            seen += p.readAllStandardOutput();
        }
        QVERIFY2(seen.contains(">   7 0x07"), seen.constData());
        QVERIFY2(NowMs() - t0 < 2000, qPrintable(QString::number(NowMs() - t0))); // not 8 s
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(3000));
    }

    // A damaged reply is a byte in error, never a good one; with nothing back, no error rate
    // is claimed.
    void errorRatesCountDamagedRepliesAndClaimNothingWithoutReplies_data()
    {
        QTest::addColumn<QStringList>("device"); // loopback options
        QTest::addColumn<QString>("said");
        QTest::addColumn<QJsonValue>("byteRate");
        QTest::newRow("every reply damaged (19200 against a 9600 device)")
            << QStringList{u"--rfc2217"_s, u"0"_s, u"--rate"_s, u"9600"_s}
            << u"byte error rate 1, bit error rate not measured: every reply came damaged"_s
            << QJsonValue(1);
        QTest::newRow("nothing came") << QStringList{u"--silent"_s}
                                      << u"byte and bit error rate not measured: no reply came"_s
                                      << QJsonValue(QJsonValue::Null);
    }
    void errorRatesCountDamagedRepliesAndClaimNothingWithoutReplies()
    {
        QFETCH(QStringList, device);
        QFETCH(QString, said);
        QFETCH(QJsonValue, byteRate);
        LoopbackPeer peer(options(device));
        QVERIFY(peer.ok());
        const QStringList args{u"--device"_s, QString::fromStdString(peer.path()),
                               u"--rate"_s,   u"19200"_s,
                               u"--mode"_s,   u"single-receive"_s,
                               u"--bytes"_s,  u"1"_s,
                               u"--expect"_s, u"echo"_s};
        const Run text = run(args);
        QCOMPARE(text.exitCode, 1);
        QVERIFY2(text.out.contains(said), qPrintable(text.out));
        const Run json = run(args + QStringList{u"--json"_s});
        QCOMPARE(summaryOf(json.out)[u"byte_error_rate"_s], byteRate);
    }

    // The modem lines end to end through the simulated device: the check against its wiring,
    // a BREAK and a pulse measured where they arrive.
    void modemLinesThroughTheSimulatedDevice_data()
    {
        QTest::addColumn<QString>("wiring"); // the device's; "pty": the loopback pty instead
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said"); // in the output (or, with exit 1 or 2, the errors)
        QTest::addColumn<QString>("measured"); // what the device prints, "dtr": N ms expected
        QTest::addColumn<int>("ms");
        const QStringList check{u"--check-lines"_s};
        QTest::newRow("a loopback plug follows")
            << u"loopback-plug"_s << check << 0 << u"DSR followed DTR in"_s << QString() << 0;
        QTest::newRow("nothing wired: DSR named")
            << u"none"_s << check << 1
            << u"DSR never followed DTR: the adapter may have no DSR line"_s << QString() << 0;
        QTest::newRow("DTR to DSR only, as told")
            << u"dtr-dsr"_s << check + QStringList{u"--wiring"_s, u"dtr-dsr"_s} << 0
            << u"CTS followed nothing"_s << QString() << 0;
        QTest::newRow("a pty has no inputs")
            << u"pty"_s << check << 2 << u"cannot report its input lines"_s << QString() << 0;
        QTest::newRow("break 250 ms")
            << u"loopback-plug"_s << QStringList{u"--break"_s, u"250"_s, u"--rate"_s, u"9600"_s}
            << 0 << QString() << u"break"_s << 250;
        QTest::newRow("DTR pulse 100 ms")
            << u"loopback-plug"_s
            << QStringList{u"--pulse"_s, u"dtr:100ms"_s, u"--rate"_s, u"9600"_s} << 0 << QString()
            << u"dtr"_s << 100;
    }
    void modemLinesThroughTheSimulatedDevice()
    {
        QFETCH(QString, wiring);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        QFETCH(QString, measured);
        QFETCH(int, ms);
        LoopbackPeer device(
            wiring == u"pty"_s
                ? std::vector<std::string>{}
                : std::vector<std::string>{"--rfc2217", "0", "--wiring", wiring.toStdString()});
        QVERIFY(device.ok());
        const Run r = run(QStringList{u"--device"_s, QString::fromStdString(device.path())} + args);
        QVERIFY2(r.exitCode == exitCode, qPrintable(r.out + r.err));
        if (!said.isEmpty())
            QVERIFY2((exitCode == 0 ? r.out : r.err).contains(said), qPrintable(r.out + r.err));
        if (measured.isEmpty())
            return;
        const QString log = QString::fromStdString(device.stop());
        const QRegularExpression line(u"^%1 ([0-9.]+) ms$"_s.arg(measured),
                                      QRegularExpression::MultilineOption);
        const QRegularExpressionMatch m = line.match(log);
        QVERIFY2(m.hasMatch(), qPrintable(log));
        const double took = m.captured(1).toDouble();
        // Never short by more than the network's jitter, never late by much (the benchmark of
        // the day has the accuracy).
        QVERIFY2(took >= ms - 5 && took <= ms + 150, qPrintable(log));
    }

    // What each byte should get back: a reply that differs is counted apart, the first is
    // named, and it decides the exit code over a missing one.
    void expectationsAndVerdicts_data()
    {
        QTest::addColumn<QStringList>("device"); // loopback options
        QTest::addColumn<QString>("expect");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("mismatched");
        QTest::addColumn<int>("position"); // of the first mismatch, 0: none
        QTest::newRow("echo from a loopback") << QStringList{} << u"echo"_s << 0 << 0 << 0;
        QTest::newRow("a list, the third differs") << QStringList{} << u"1 2 4"_s << 3 << 2 << 3;
        QTest::newRow("one value for every byte") << QStringList{} << u"$01"_s << 3 << 4 << 2;
        QTest::newRow("any, as without") << QStringList{} << u"any"_s << 0 << 0 << 0;
        QTest::newRow("echo, nothing comes")
            << QStringList{u"--silent"_s} << u"echo"_s << 1 << 0 << 0;
        QTest::newRow("a mismatch wins over a missing reply")
            << QStringList{u"--answer"_s, u"2"_s} << u"1 9 3"_s << 3 << 1 << 2;
        // The fifth byte of six (the second cycle's second) comes back with bit 0 flipped.
        QTest::newRow("echo from a noisy device")
            << QStringList{u"--corrupt"_s, u"5"_s} << u"echo"_s << 3 << 1 << 2;
    }
    void expectationsAndVerdicts()
    {
        QFETCH(QStringList, device);
        QFETCH(QString, expect);
        QFETCH(int, exitCode);
        QFETCH(int, mismatched);
        QFETCH(int, position);
        LoopbackPeer peer(options(device));
        QVERIFY(peer.ok());
        const Run r = run({u"--device"_s, QString::fromStdString(peer.path()), u"--json"_s,
                           u"--mode"_s, u"continuous-receive"_s, u"--bytes"_s, u"1 2 3"_s,
                           u"--cycles"_s, u"2"_s, u"--pause"_s, u"0"_s, u"--expect"_s, expect},
                          30000);
        QVERIFY2(r.exitCode == exitCode, qPrintable(r.out + r.err));
        const QJsonObject s = summaryOf(r.out);
        QCOMPARE(s[u"exit"_s].toInt(), exitCode);
        if (expect == u"any"_s) {
            QVERIFY(!s.contains(u"mismatched"_s));
            return;
        }
        QCOMPARE(s[u"mismatched"_s].toInt(), mismatched);
        const QJsonObject first = s[u"first_mismatch"_s].toObject();
        QCOMPARE(first[u"position"_s].toInt(), position);
        if (position > 0 && expect != u"echo"_s)
            QCOMPARE(first[u"received"_s].toInt(), position);
        if (expect == u"echo"_s && mismatched > 0) {
            QCOMPARE(first[u"cycle"_s].toInt(), 2);
            QCOMPARE(first[u"received"_s].toInt(), position ^ 1);
            QCOMPARE(s[u"bit_errors"_s].toInt(), 1);
        }
    }

    // A line-quality run: the pattern goes out byte by byte and comes back whole from the
    // test's own echo; no bit differs.
    void aPatternRunGivesTheErrorRates()
    {
        PtyPair pty;
        const Run r = [&] {
            std::thread echo([&pty] {
                for (int i = 0; i < 300; ++i) {
                    const std::vector<unsigned char> b = pty.read(1, 3000);
                    if (b.empty())
                        return;
                    pty.write(b);
                }
            });
            const Run out = run({u"--device"_s, QString::fromStdString(pty.path()), u"--json"_s,
                                 u"--mode"_s, u"single-receive"_s, u"--pattern"_s, u"prbs7"_s,
                                 u"--count"_s, u"300"_s, u"--expect"_s, u"echo"_s});
            echo.join();
            return out;
        }();
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
        const QJsonObject s = summaryOf(r.out);
        QCOMPARE(s[u"sent"_s].toInt(), 300);
        QCOMPARE(s[u"mismatched"_s].toInt(), 0);
        QCOMPARE(s[u"bit_errors"_s].toInt(), 0);
        QCOMPARE(s[u"bit_error_rate"_s].toDouble(), 0.0);
        QVERIFY(s[u"round_trips_per_s"_s].toDouble() > 0);
    }

    // A device that flips the top bit of every tenth byte: each damaged byte is one bit error,
    // however far the value moved.
    void bitErrorsAreCountedBitByBit()
    {
        LoopbackPeer peer({"--corrupt", "10", "--bit", "7"});
        QVERIFY(peer.ok());
        const Run r = run({u"--device"_s, QString::fromStdString(peer.path()), u"--json"_s,
                           u"--mode"_s, u"single-receive"_s, u"--pattern"_s, u"counting"_s,
                           u"--count"_s, u"100"_s, u"--expect"_s, u"echo"_s},
                          30000);
        QVERIFY2(r.exitCode == 3, qPrintable(r.out + r.err));
        const QJsonObject s = summaryOf(r.out);
        QCOMPARE(s[u"mismatched"_s].toInt(), 10);
        QCOMPARE(s[u"bit_errors"_s].toInt(), 10);
        QCOMPARE(s[u"bit_error_rate"_s].toDouble(), 10.0 / 800.0);
        const QJsonObject first = s[u"first_mismatch"_s].toObject();
        QCOMPARE(first[u"position"_s].toInt(), 10);
        QCOMPARE(first[u"expected"_s].toInt(), 9);
        QCOMPARE(first[u"received"_s].toInt(), 9 | 0x80);
    }

    // --log: the trace into a file, line for line what the far end saw; a planted link or a
    // missing folder is refused before any port opens, and the link's target stays untouched.
    // Reply times measured against the far end's own clock (the same CLOCK_MONOTONIC): a byte
    // counts as sent no later than the server got it, and its reply as received no earlier
    // than the server sent it, so no reply time is shorter than the round trip it stands for
    // (it once read 5 us over loopback TCP: the time was taken after send() returned, with
    // the echo already queued).
    void replyTimesAgreeWithTheFarEndsClock()
    {
        std::mutex lock;
        std::vector<double> gotAt, echoedAt; // seconds, the server's clock
        FakeServer fake([&](int fd, FakeServer &self) {
            self.agreeAndAnswer(fd, 3000);
            std::string pending;
            while (!self.stopping) {
                pending += self.read(fd, 20);
                // Data bytes only; Telnet commands (IAC ...) are skipped whole.
                std::size_t i = 0;
                while (i < pending.size()) {
                    const auto b = static_cast<unsigned char>(pending[i]);
                    if (b == 255) {
                        if (i + 1 >= pending.size())
                            break;
                        const auto c = static_cast<unsigned char>(pending[i + 1]);
                        if (c == 250) {
                            const std::size_t end = pending.find("\xff\xf0", i);
                            if (end == std::string::npos)
                                break;
                            i = end + 2;
                        } else {
                            i += c >= 251 ? 3 : 2;
                        }
                        continue;
                    }
                    // Read, then echoed at once: both times are taken before the echo's
                    // send(), which may deliver it before it returns.
                    timespec t{};
                    ::clock_gettime(CLOCK_MONOTONIC, &t);
                    const double got = double(t.tv_sec) + double(t.tv_nsec) / 1e9;
                    {
                        std::lock_guard<std::mutex> guard(lock);
                        gotAt.push_back(got);
                        echoedAt.push_back(got);
                    }
                    ::send(fd, &pending[i], 1, MSG_NOSIGNAL);
                    ++i;
                }
                pending.erase(0, i);
            }
        });
        const Run r = run({u"--device"_s, u"rfc2217://127.0.0.1:%1"_s.arg(fake.port()), u"--mode"_s,
                           u"single-receive"_s, u"--bytes"_s, u"1 2 3 4 5 6 7 8"_s, u"--trace"_s,
                           u"--json"_s});
        fake.stopping = true;
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
        std::vector<double> out, in;
        for (const QString &line : r.out.split(u'\n', Qt::SkipEmptyParts)) {
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
            if (o[u"dir"_s] == u"out"_s)
                out.push_back(o[u"t"_s].toDouble());
            else if (o[u"dir"_s] == u"in"_s)
                in.push_back(o[u"t"_s].toDouble());
        }
        std::lock_guard<std::mutex> guard(lock);
        QCOMPARE(out.size(), std::size_t(8));
        QCOMPARE(in.size(), std::size_t(8));
        QCOMPARE(gotAt.size(), std::size_t(8));
        const double us = 1e-6; // the trace's resolution
        for (std::size_t i = 0; i < 8; ++i) {
            QVERIFY2(out[i] <= gotAt[i] + us,
                     qPrintable(u"byte %1 sent at %2, the server got it at %3"_s.arg(i + 1)
                                    .arg(out[i], 0, 'f', 6)
                                    .arg(gotAt[i], 0, 'f', 6)));
            QVERIFY2(in[i] + us >= echoedAt[i],
                     qPrintable(u"reply %1 received at %2, the server sent it at %3"_s.arg(i + 1)
                                    .arg(in[i], 0, 'f', 6)
                                    .arg(echoedAt[i], 0, 'f', 6)));
        }
    }

    // A server that stops reading: what its machine did not take off the wire is taken off
    // "bytes sent", in data bytes, though 0xFF travels doubled and Telnet commands go between:
    // the count is what the server really got (it once came out as 0).
    void bytesSentOverTheNetworkAreTheServersDataBytes()
    {
        std::atomic<bool> countNow{false};
        std::atomic<long> dataBytes{-1};
        FakeServer fake(
            [&](int fd, FakeServer &self) {
                self.agreeAndAnswer(fd, 3000);
                while (!countNow && !self.stopping)
                    QTest::qSleep(10); // reads nothing: its window closes
                int queued = 0;
                ::ioctl(fd, FIONREAD, &queued);
                std::string wire = self.received(); // the talk before, from its start
                const std::size_t before = wire.size();
                while (wire.size() - before < std::size_t(queued)) {
                    char buf[4096];
                    const ssize_t n
                        = ::recv(fd, buf,
                                 std::min<std::size_t>(
                                     sizeof buf, std::size_t(queued) - (wire.size() - before)),
                                 0);
                    if (n <= 0)
                        break;
                    wire.append(buf, static_cast<std::size_t>(n));
                }
                // Data bytes outside the Telnet commands, IAC IAC being one 0xFF.
                long data = 0;
                for (std::size_t i = 0; i < wire.size(); ++i) {
                    const auto b = static_cast<unsigned char>(wire[i]);
                    if (b != 255) {
                        ++data;
                    } else if (i + 1 < wire.size()) {
                        const auto c = static_cast<unsigned char>(wire[++i]);
                        if (c == 255)
                            ++data;
                        else if (c == 250)
                            i = wire.find("\xff\xf0", i) + 1;
                        else if (c >= 251)
                            ++i;
                    }
                }
                dataBytes = data;
            },
            4096);
        QProcess p;
        startHeadless(p,
                      {u"--device"_s, u"rfc2217://127.0.0.1:%1"_s.arg(fake.port()), u"--mode"_s,
                       u"continuous"_s, u"--bytes"_s, u"255 1 255"_s, u"--pause"_s, u"0"_s});
        QVERIFY(p.waitForStarted());
        QTest::qWait(1500); // long enough for the server's window to be shut
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(5000));
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        static const QRegularExpression sentLine(u"bytes sent (\\d+)"_s);
        const QRegularExpressionMatch m = sentLine.match(out);
        QVERIFY2(m.hasMatch(), qPrintable(out));
        countNow = true;
        QTRY_VERIFY_WITH_TIMEOUT(dataBytes >= 0, 3000);
        QVERIFY2(dataBytes > 100, qPrintable(QString::number(dataBytes)));
        // Never credited with more than arrived; a few bytes still queued when the count was
        // taken may squeeze through the server's closed window later (its kernel compacts
        // its buffer), which the tool cannot know.
        const long sent = m.captured(1).toLong();
        QVERIFY2(sent <= dataBytes && dataBytes - sent <= 16,
                 qPrintable(u"sent %1, the server got %2"_s.arg(sent).arg(long(dataBytes))));
    }

    void theLogIsTheTraceInAFile()
    {
        LoopbackPeer peer;
        QVERIFY(peer.ok());
        QTemporaryDir dir;
        const QString log = dir.path() + u"/run.log"_s;
        const Run r = run({u"--device"_s, QString::fromStdString(peer.path()), u"--mode"_s,
                           u"single-receive"_s, u"--bytes"_s, u"7 8 9"_s, u"--log"_s, log});
        QCOMPARE(r.exitCode, 0);
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
        // It says what it came from first, and ends with the run's summary.
        QVERIFY2(lines.value(0).startsWith(u"# orvane-rs232c "_s)
                     && lines.value(0).contains(
                         u"device %1, line 1200 8N1, mode single-receive, "
                         "sends the byte list 7 8 9, expect any, "
                         "adapter pty"_s.arg(QString::fromStdString(peer.path()))),
                 qPrintable(lines.value(0)));
        lines.removeFirst();
        QVERIFY2(lines.value(6).startsWith(u"bytes sent 3, replies 3"_s),
                 qPrintable(lines.join(u'\n')));
        lines = lines.mid(0, 6);
        QCOMPARE(lines.size(), 6);
        static const QRegularExpression wall(
            uR"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}[+-]\d\d:\d\d )"_s);
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(wall.match(lines[2 * i]).hasMatch(), qPrintable(lines[2 * i]));
            QVERIFY(lines[2 * i].contains(u">   %1 0x0%1"_s.arg(7 + i)));
            QVERIFY(lines[2 * i + 1].contains(u"<   %1 0x0%1"_s.arg(7 + i)));
        }
        QVERIFY(r.out.contains(u"bytes sent 3, replies 3"_s)); // the summary stays on stdout
        QCOMPARE(peer.bytesRead(), 3L);
        // A longer file there is replaced, not written over in part.
        f.close();
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(10000, 'Z'));
        f.close();
        QCOMPARE(run({u"--device"_s, QString::fromStdString(peer.path()), u"--mode"_s,
                      u"single-receive"_s, u"--bytes"_s, u"7"_s, u"--log"_s, log})
                     .exitCode,
                 0);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray replaced = f.readAll();
        f.close();
        QVERIFY2(!replaced.contains('Z') && replaced.count("   7 0x07") == 2, replaced.constData());

        QFile target(dir.path() + u"/keep"_s);
        QVERIFY(target.open(QIODevice::WriteOnly));
        target.write("precious\n");
        target.close();
        QVERIFY(QFile::link(target.fileName(), dir.path() + u"/planted.log"_s));
        // A FIFO (no reader: an open would wait for good) and a file another user planted,
        // readable by them: neither is written.
        const QByteArray fifo = QFile::encodeName(dir.path() + u"/fifo.log"_s);
        QCOMPARE(::mkfifo(fifo.constData(), 0666), 0);
        const QString theirs = dir.path() + u"/theirs.log"_s;
        {
            QFile planted(theirs);
            QVERIFY(planted.open(QIODevice::WriteOnly));
        }
        const bool root = ::geteuid() == 0;
        if (root)
            QCOMPARE(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
        struct Bad
        {
            QString path, why;
        };
        std::vector<Bad> bad{{dir.path() + u"/planted.log"_s, u"it is a link"_s},
                             {dir.path() + u"/gone/x.log"_s, u"No such file or directory"_s},
                             {QString::fromLocal8Bit(fifo), u"it is not a regular file"_s}};
        if (root)
            bad.push_back({theirs, u"it belongs to another user"_s});
        for (const Bad &b : bad) {
            const Run refused
                = run({u"--device"_s, QString::fromStdString(peer.path()), u"--log"_s, b.path});
            QCOMPARE(refused.exitCode, 2);
            QVERIFY2(refused.err.contains(u"cannot be written: "_s + b.why),
                     qPrintable(refused.err));
        }
        QVERIFY(target.open(QIODevice::ReadOnly));
        QCOMPARE(target.readAll(), QByteArray("precious\n"));
        QCOMPARE(QFileInfo(theirs).size(), 0);
        QCOMPARE(peer.bytesRead(), 4L); // nothing more was sent
    }

    void theTraceIsWhatTheLineCarried()
    {
        PtyPair pty;
        const Run r = run({u"--device"_s, QString::fromStdString(pty.path()), u"--mode"_s,
                           u"continuous"_s, u"--bytes"_s, u"65 66 255"_s, u"--pause"_s, u"0"_s,
                           u"--cycles"_s, u"3"_s, u"--trace"_s});
        QCOMPARE(r.exitCode, 0);
        const std::vector<unsigned char> wire = pty.read(10, 1000);
        QCOMPARE(wire, (std::vector<unsigned char>{65, 66, 255, 65, 66, 255, 65, 66, 255}));
        QStringList traced;
        QDateTime last;
        const QDateTime now = QDateTime::currentDateTime();
        for (const QString &line : r.out.split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList f = line.split(u' ', Qt::SkipEmptyParts);
            if (f.size() == 4 && f[1] == u">") {
                // Wall-clock time with microseconds and the local offset, in order.
                QVERIFY2(
                    QRegularExpression(
                        u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}[+-]\\d\\d:\\d\\d$"_s)
                        .match(f[0])
                        .hasMatch(),
                    qPrintable(f[0]));
                const QDateTime t = QDateTime::fromString(f[0], Qt::ISODateWithMs);
                QVERIFY(t.isValid());
                QVERIFY(std::abs(t.secsTo(now)) < 60);
                QCOMPARE(t.offsetFromUtc(), now.offsetFromUtc());
                QVERIFY(!last.isValid() || t >= last);
                last = t;
                QCOMPARE(f[3],
                         u"0x%1"_s.arg(f[2].toInt(), 2, 16, QChar(u'0'))
                             .toUpper()
                             .replace(u"0X"_s, u"0x"_s));
                traced << f[2];
            }
        }
        QCOMPARE(traced,
                 (QStringList{u"65"_s, u"66"_s, u"255"_s, u"65"_s, u"66"_s, u"255"_s, u"65"_s,
                              u"66"_s, u"255"_s}));
    }

    // --format writes the trace's values as the window's exchanges show them; a reply not as
    // expected names the expected value in the same form.
    void theTraceWritesValuesInTheFormatAsked_data()
    {
        QTest::addColumn<QString>("format"); // empty: none given
        QTest::addColumn<QStringList>("values"); // what each out line and in line shows
        QTest::newRow("default") << QString()
                                 << QStringList{u" 10 0x0A"_s, u" 65 0x41"_s, u"255 0xFF"_s};
        QTest::newRow("hex") << u"hex"_s << QStringList{u"0x0A"_s, u"0x41"_s, u"0xFF"_s};
        QTest::newRow("dec") << u"dec"_s << QStringList{u"10"_s, u"65"_s, u"255"_s};
        QTest::newRow("ascii") << u"ascii"_s << QStringList{u"LF"_s, u"A"_s, u"."_s};
    }
    void theTraceWritesValuesInTheFormatAsked()
    {
        QFETCH(QString, format);
        QFETCH(QStringList, values);
        LoopbackPeer peer;
        QStringList args{u"--device"_s, QString::fromStdString(peer.path()),
                         u"--mode"_s,   u"single-receive"_s,
                         u"--bytes"_s,  u"10 65 255"_s,
                         u"--expect"_s, u"10 65 0"_s,
                         u"--trace"_s};
        if (!format.isEmpty())
            args << u"--format"_s << format;
        const Run r = run(args);
        QCOMPARE(r.exitCode, 3); // the last reply is not as expected
        QStringList out, in;
        static const QRegularExpression byteLine(u"^\\S+ ([<>]) (.*)$"_s);
        for (const QString &line : r.out.split(u'\n')) {
            const QRegularExpressionMatch m = byteLine.match(line);
            if (m.hasMatch())
                (m.captured(1) == u">"_s ? out : in) << m.captured(2);
        }
        QCOMPARE(out, values);
        QCOMPARE(in.size(), 3);
        for (int i = 0; i < 3; ++i)
            QVERIFY2(in[i].startsWith(values[i] + u' '), qPrintable(in[i]));
        const QString zero = format.isEmpty() ? u"  0 0x00"_s
            : format == u"hex"_s              ? u"0x00"_s
            : format == u"dec"_s              ? u"0"_s
                                              : u"NUL"_s;
        QVERIFY2(in[2].endsWith(u" ms expected "_s + zero), qPrintable(in[2]));
    }

    void aFormatNeedsATextTrace_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("said");
        QTest::newRow("no such format") << QStringList{u"--trace"_s, u"--format"_s, u"oct"_s}
                                        << u"--format takes hex, dec or ascii, not 'oct'."_s;
        QTest::newRow("no trace") << QStringList{u"--format"_s, u"hex"_s}
                                  << u"--format shapes the trace: add --trace or --log."_s;
        QTest::newRow("JSON") << QStringList{u"--trace"_s, u"--json"_s, u"--format"_s, u"hex"_s}
                              << u"--format is for the text trace: a JSON line has the value "
                                 "and its hex already."_s;
    }
    void aFormatNeedsATextTrace()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, said);
        const Run r = run(args);
        QCOMPARE(r.exitCode, 64);
        QVERIFY2(r.err.contains(said), qPrintable(r.err));
    }

    void jsonLinesParse()
    {
        LoopbackPeer peer;
        const Run r = run({u"--device"_s, QString::fromStdString(peer.path()), u"--mode"_s,
                           u"single-receive"_s, u"--bytes"_s, u"1 2"_s, u"--trace"_s, u"--json"_s});
        QCOMPARE(r.exitCode, 0);
        const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 6); // what it comes from, out, in, out, in, summary
        for (const QString &line : lines) {
            QJsonParseError e;
            QJsonDocument::fromJson(line.toUtf8(), &e);
            QVERIFY2(e.error == QJsonParseError::NoError, qPrintable(line));
        }
        // A bench log says what its figures came from.
        const QJsonObject log = QJsonDocument::fromJson(lines[0].toUtf8())[u"log"_s].toObject();
        QCOMPARE(log[u"device"_s].toString(), QString::fromStdString(peer.path()));
        QCOMPARE(log[u"driver"_s].toString(), u"pty"_s);
        const QJsonObject reply = QJsonDocument::fromJson(lines[2].toUtf8()).object();
        QCOMPARE(reply[u"dir"_s].toString(), u"in"_s);
        QCOMPARE(reply[u"value"_s].toInt(), 1);
        QCOMPARE(reply[u"hex"_s].toString(), u"0x01"_s);
        QVERIFY(reply[u"reply_ms"_s].toDouble() >= 0.0);
    }

    void badInputIsRefusedWithTheWindowsWords_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("messages");
        const QString bytes
            = u"Incorrect input. The byte(s) values should be in a range 0 - 255."_s;
        const QString pause
            = u"Incorrect input. The Interval between sendings should be unsigned integer value."_s;
        QTest::newRow("two bad values")
            << QStringList{u"--bytes"_s, u"1 300 400"_s}
            << QStringList{
                   bytes, u"'300', value 2 of the list, is not a whole number from 0 to 255."_s,
                   bytes, u"'400', value 3 of the list, is not a whole number from 0 to 255."_s};
        QTest::newRow("bad pause and first value")
            << QStringList{u"--bytes"_s, u"x 300"_s, u"--pause"_s, u"-1"_s}
            << QStringList{pause, u"The pause '-1' is not a whole number of at least 0."_s, bytes,
                           u"'x', value 1 of the list, is not a whole number from 0 to 255."_s};
        QTest::newRow("on-unplug, unknown")
            << QStringList{u"--on-unplug"_s, u"retry"_s}
            << QStringList{
                   u"orvane-rs232c: --on-unplug takes stop, wait or wait=DURATION, not 'retry'."_s};
        QTest::newRow("on-unplug, no duration")
            << QStringList{u"--on-unplug"_s, u"wait=soon"_s}
            << QStringList{u"orvane-rs232c: --on-unplug wait= needs a duration such as 30s, "
                           "500ms, 2m or 1h, not 'soon'."_s};
        QTest::newRow("unknown mode") << QStringList{u"--mode"_s, u"sometimes"_s}
                                      << QStringList{u"orvane-rs232c: unknown mode 'sometimes': "
                                                     "use single, single-receive, continuous, "
                                                     "continuous-receive, or the mode's name in "
                                                     "the window."_s};
        QTest::newRow("cycles for a single mode")
            << QStringList{u"--cycles"_s, u"3"_s}
            << QStringList{u"orvane-rs232c: --cycles and --for are for the continuous modes."_s};
        // Replies that are never read cannot be judged: no pass for a transmit-only mode.
        QTest::newRow("expect with a mode that reads no replies")
            << QStringList{u"--mode"_s, u"single"_s, u"--expect"_s, u"echo"_s}
            << QStringList{u"orvane-rs232c: --expect judges replies, and the mode 'single' reads "
                           "none: use single-receive or continuous-receive."_s};
        QTest::newRow("a pattern judged, no mode")
            << QStringList{u"--pattern"_s, u"prbs7"_s,    u"--count"_s,
                           u"1000"_s,      u"--expect"_s, u"echo"_s}
            << QStringList{u"orvane-rs232c: --expect judges replies, and the mode 'single' reads "
                           "none: use single-receive or continuous-receive."_s};
        const QString tryHelp = u"Try 'orvane-rs232c --help'."_s;
        QTest::newRow("rate 0") << QStringList{u"--rate"_s, u"0"_s}
                                << QStringList{u"orvane-rs232c: --rate takes a whole number of "
                                               "bits per second from 50 to 4000000, not '0'."_s,
                                               tryHelp};
        QTest::newRow("rate past 4000000")
            << QStringList{u"--rate"_s, u"4000001"_s}
            << QStringList{u"orvane-rs232c: --rate takes a whole number of bits per second from "
                           "50 to 4000000, not '4000001'."_s,
                           tryHelp};
        QTest::newRow("framing 9X3")
            << QStringList{u"--framing"_s, u"9X3"_s}
            << QStringList{u"orvane-rs232c: --framing takes data bits 5 to 8, parity N, E, O, M "
                           "or S and stop bits 1 or 2, such as 8N1 or 7E1, not '9X3'."_s,
                           tryHelp};
        QTest::newRow("flow sideways")
            << QStringList{u"--flow"_s, u"sideways"_s}
            << QStringList{u"orvane-rs232c: --flow takes none, rts-cts or xon-xoff, not "
                           "'sideways'."_s,
                           tryHelp};
        QTest::newRow("break 0") << QStringList{u"--break"_s, u"0"_s}
                                 << QStringList{u"orvane-rs232c: --break takes a whole number "
                                                "of milliseconds from 1 to 60000, not '0'."_s};
        const QString pulse = u"orvane-rs232c: --pulse takes rts: or dtr: and a width from 10ms "
                              "to 10s, such as dtr:100ms, not '%1'."_s;
        QTest::newRow("pulse on an input")
            << QStringList{u"--pulse"_s, u"cts:10ms"_s} << QStringList{pulse.arg(u"cts:10ms"_s)};
        QTest::newRow("pulse too short")
            << QStringList{u"--pulse"_s, u"dtr:5ms"_s} << QStringList{pulse.arg(u"dtr:5ms"_s)};
        QTest::newRow("unknown wiring")
            << QStringList{u"--check-lines"_s, u"--wiring"_s, u"sideways"_s}
            << QStringList{u"orvane-rs232c: --wiring takes loopback-plug, dtr-dsr or none, not "
                           "'sideways'."_s};
        QTest::newRow("wiring without the check")
            << QStringList{u"--wiring"_s, u"none"_s}
            << QStringList{u"orvane-rs232c: --wiring is for --check-lines."_s};
        QTest::newRow("expectation of another length")
            << QStringList{u"--bytes"_s, u"1 2 3"_s, u"--expect"_s, u"1 2"_s}
            << QStringList{u"orvane-rs232c: --expect takes echo, any, one value for every byte "
                           "or a list of 3 values like --bytes, not '1 2'."_s};
        QTest::newRow("unknown pattern")
            << QStringList{u"--pattern"_s, u"prbs9"_s}
            << QStringList{u"orvane-rs232c: --pattern takes 0x55, counting, prbs7 or prbs15, not "
                           "'prbs9'."_s};
        QTest::newRow("pattern and bytes")
            << QStringList{u"--pattern"_s, u"prbs7"_s, u"--bytes"_s, u"1"_s}
            << QStringList{u"orvane-rs232c: --pattern sends its own bytes: leave --bytes out."_s};
        QTest::newRow("count without pattern")
            << QStringList{u"--count"_s, u"5"_s}
            << QStringList{u"orvane-rs232c: --count is for --pattern."_s};
        QTest::newRow("no such port")
            << QStringList{u"--port"_s, u"Com9"_s}
            << QStringList{u"orvane-rs232c: --port takes Com1 to Com4, not 'Com9'."_s};
    }
    void badInputIsRefusedWithTheWindowsWords()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, messages);
        PtyPair pty;
        QStringList all = args;
        if (!args.contains(u"--port"_s))
            all << u"--device"_s << QString::fromStdString(pty.path());
        const Run r = run(all);
        QCOMPARE(r.exitCode, 64);
        QCOMPARE(r.err.split(u'\n', Qt::SkipEmptyParts), messages);
        QVERIFY(pty.read(1, 100).empty()); // nothing was sent
    }

    void aPortThatCannotBeOpened()
    {
        const Run r = run({u"--port"_s, u"Com2"_s});
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.err.split(u'\n', Qt::SkipEmptyParts),
                 (QStringList{u"It is impossible to open serial port."_s,
                              u"No such device: /dev/orvane-absent"_s}));
    }

    void ctrlCEndsTheRunAndStillSummarises()
    {
        LoopbackPeer slow({"--delay", "400"});
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(u"DISPLAY"_s);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(ORVANE_APP_BINARY),
                {u"--headless"_s, u"--device"_s, QString::fromStdString(slow.path()), u"--mode"_s,
                 u"continuous-receive"_s, u"--bytes"_s, u"1 2 3"_s, u"--pause"_s, u"0"_s,
                 u"--json"_s});
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(slow.bytesRead() >= 3, 5000);
        const double t0 = NowMs();
        ::kill(static_cast<pid_t>(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(5000));
        QVERIFY2(NowMs() - t0 < 1000.0, qPrintable(QString::number(NowMs() - t0)));
        QCOMPARE(p.exitCode(), InterruptedExitCode(SIGINT)); // an interrupted run is no pass
        const QJsonObject s = summaryOf(QString::fromLocal8Bit(p.readAllStandardOutput()));
        QVERIFY(s[u"interrupted"_s].toBool());
        QCOMPARE(s[u"missing"_s].toInt(), 0); // a wait given up is no missing reply
        QCOMPARE(s[u"sent"_s].toInt(), int(slow.bytesRead()));
    }

    // However a run ends from outside, it ends through the close that gives the port back:
    // no exclusive flag, no lock file left to refuse the next program.
    void endingsFromOutsideGiveThePortBack_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("device"); // loopback options
        QTest::addColumn<int>("exitCode");
        const QStringList echo;
        const QStringList silent{u"--silent"_s};
        QTest::newRow("Ctrl+C in the first wait on a silent line")
            << u"INT"_s << silent << InterruptedExitCode(SIGINT);
        QTest::newRow("SIGTERM") << u"TERM"_s << echo << InterruptedExitCode(SIGTERM);
        QTest::newRow("SIGHUP (the terminal closed)")
            << u"HUP"_s << echo << InterruptedExitCode(SIGHUP);
        QTest::newRow("standard output is a closed pipe") << u"pipe"_s << echo << 2;
        QTest::newRow("standard output is a full disk") << u"full"_s << echo << 2;
    }
    void endingsFromOutsideGiveThePortBack()
    {
        QFETCH(QString, how);
        QFETCH(QStringList, device);
        QFETCH(int, exitCode);
        LoopbackPeer peer(options(device));
        QVERIFY(peer.ok());
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(u"DISPLAY"_s);
        p.setProcessEnvironment(env);
        if (how == u"full")
            p.setStandardOutputFile(u"/dev/full"_s);
        const bool signalled = how != u"pipe" && how != u"full";
        const QStringList args{u"--headless"_s,
                               u"--device"_s,
                               QString::fromStdString(peer.path()),
                               u"--mode"_s,
                               u"continuous-receive"_s,
                               u"--bytes"_s,
                               u"1 2 3"_s,
                               u"--pause"_s,
                               u"0"_s,
                               u"--json"_s,
                               u"--trace"_s};
        if (how == u"pipe") // as `... --trace | head -c 100` does
            p.start(u"bash"_s,
                    QStringList{u"-c"_s,
                                u"\"$0\" \"$@\" | head -c 100 >/dev/null; "
                                "exit ${PIPESTATUS[0]}"_s,
                                QStringLiteral(ORVANE_APP_BINARY)}
                        + args);
        else
            p.start(QStringLiteral(ORVANE_APP_BINARY), args);
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(peer.bytesRead() >= 1, 5000);
        const std::string lockFile = "/var/lock/" + LockFileName(peer.path());
        if (signalled && ::access("/var/lock", W_OK) == 0)
            QVERIFY(QFileInfo::exists(QString::fromStdString(lockFile)));
        if (signalled)
            ::kill(static_cast<pid_t>(p.processId()),
                   how == u"INT"        ? SIGINT
                       : how == u"TERM" ? SIGTERM
                                        : SIGHUP);
        QVERIFY(p.state() == QProcess::NotRunning || p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), exitCode);
        if (signalled) {
            const QJsonObject s = summaryOf(QString::fromLocal8Bit(p.readAllStandardOutput()));
            QVERIFY(s[u"interrupted"_s].toBool());
            QCOMPARE(s[u"exit"_s].toInt(), exitCode);
        } else {
            QVERIFY2(QString::fromLocal8Bit(p.readAllStandardError())
                         .contains(u"standard output cannot be written"_s),
                     "the write error is not reported");
        }
        QVERIFY(!QFileInfo::exists(QString::fromStdString(lockFile)));
        const int fd = ::open(peer.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY2(fd >= 0, "the port is still taken");
        int exclusive = -1;
        QCOMPARE(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
        ::close(fd);
        QCOMPARE(exclusive, 0);
    }

    // With --on-unplug wait, each line waits for its own device: the one that went and came
    // back has its gap, the other runs on untouched, and the run exits with the worse code.
    void severalLinesWaitEachOnItsOwn()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath(u"adapter"_s);
        LoopbackPeer a({"--link", link.toStdString(), "--hangup", "30", "--return-after", "300"});
        LoopbackPeer b;
        QVERIFY(a.ok() && b.ok());
        const QString pb = QString::fromStdString(b.path());
        const Run r = run({u"--device"_s, link, u"--device"_s, pb, u"--mode"_s,
                           u"continuous-receive"_s, u"--bytes"_s, u"1 2 3"_s, u"--pause"_s, u"0"_s,
                           u"--cycles"_s, u"200"_s, u"--json"_s, u"--on-unplug"_s, u"wait"_s});
        QVERIFY2(r.exitCode == 4, qPrintable(r.err + r.out));
        QMap<QString, QJsonObject> summaries;
        for (const QString &line : r.out.split(u'\n', Qt::SkipEmptyParts)) {
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
            if (o.contains(u"summary"_s))
                summaries[o[u"line"_s].toString()] = o[u"summary"_s].toObject();
        }
        QCOMPARE(summaries[link][u"gaps"_s].toInt(), 1);
        QCOMPARE(summaries[link][u"exit"_s].toInt(), 4);
        // Without a trace the loss and the return are still said, named by their line.
        QCOMPARE(r.out.count(u"\"event\":\"line_lost\""_s), 1);
        QCOMPARE(r.out.count(u"\"event\":\"line_back\""_s), 1);
        QVERIFY2(r.out.contains(u"\"line\":\"%1\""_s.arg(link)), qPrintable(r.out));
        QVERIFY(!summaries[pb].contains(u"gaps"_s));
        QCOMPARE(summaries[pb][u"replies"_s].toInt(), 600);
        QCOMPARE(summaries[pb][u"exit"_s].toInt(), 0);
    }

    // --low-latency where the driver has no such setting (a pty): said, and the run goes on.
    void lowLatencyWithoutTheSetting()
    {
        LoopbackPeer peer;
        QVERIFY(peer.ok());
        const Run r = run({u"--device"_s, QString::fromStdString(peer.path()), u"--low-latency"_s,
                           u"--mode"_s, u"single-receive"_s, u"--bytes"_s, u"1 2"_s});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.err.contains(u"This port's driver has no low latency setting; the run goes on "
                                "without it."_s),
                 qPrintable(r.err));
        QVERIFY2(r.out.contains(u"replies 2"_s), qPrintable(r.out));
    }

    // Several lines in one run, side by side: one summary each, named; trace lines named;
    // the worst exit code.
    void severalLinesSideBySide()
    {
        LoopbackPeer a;
        LoopbackPeer b({"--answer", "4"}); // misses the second cycle's second reply
        const QString pa = QString::fromStdString(a.path());
        const QString pb = QString::fromStdString(b.path());
        const Run r = run({u"--device"_s, pa, u"--device"_s, pb, u"--mode"_s,
                           u"continuous-receive"_s, u"--bytes"_s, u"1 2 3"_s, u"--pause"_s, u"0"_s,
                           u"--cycles"_s, u"50"_s, u"--json"_s, u"--trace"_s});
        QCOMPARE(r.exitCode, 1); // the worse of 0 and 1
        QMap<QString, QJsonObject> summaries;
        QMap<QString, int> traced;
        for (const QString &line : r.out.split(u'\n', Qt::SkipEmptyParts)) {
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
            const QString name = o[u"line"_s].toString();
            QVERIFY2(name == pa || name == pb, qPrintable(line));
            if (o.contains(u"summary"_s))
                summaries[name] = o[u"summary"_s].toObject();
            else if (!o.contains(u"log"_s)) // what the line's trace comes from
                ++traced[name];
        }
        QCOMPARE(summaries.size(), 2);
        QCOMPARE(summaries[pa][u"sent"_s].toInt(), 150);
        QCOMPARE(summaries[pa][u"exit"_s].toInt(), 0);
        QCOMPARE(summaries[pb][u"sent"_s].toInt(), 5);
        QCOMPARE(summaries[pb][u"missing"_s].toInt(), 1);
        QCOMPARE(summaries[pb][u"exit"_s].toInt(), 1);
        QCOMPARE(traced[pa], 300); // 150 out, 150 in
        QCOMPARE(a.bytesRead(), 150L);

        // In text, every line starts with its line's name.
        const Run t = run({u"--device"_s, pa, u"--port"_s, u"Com2"_s, u"--mode"_s, u"single"_s,
                           u"--bytes"_s, u"7"_s});
        QCOMPARE(t.exitCode, 2); // Com2 is nowhere: the worse wins
        QVERIFY2(t.err.contains(u"Com2: It is impossible to open serial port."_s),
                 qPrintable(t.err));
        // Every line opens before any runs: one that does not runs none, and says so; a
        // message that names its device already is not named twice.
        const QString nowhere = u"/dev/orvane-nowhere"_s;
        const Run n = run({u"--device"_s, pa, u"--device"_s, nowhere, u"--bytes"_s, u"7"_s});
        QCOMPARE(n.exitCode, 2);
        QVERIFY2(n.err.contains(u"no line ran"_s), qPrintable(n.err));
        QVERIFY2(!n.err.contains(nowhere + u": "_s + nowhere), qPrintable(n.err));
        // The same device twice is the user's slip, not another program's hold.
        const Run twice = run({u"--device"_s, pa, u"--device"_s, pa, u"--bytes"_s, u"7"_s});
        QCOMPARE(twice.exitCode, 64);
        QVERIFY2(twice.err.contains(u"are the same device"_s), qPrintable(twice.err));
        QVERIFY2(!twice.err.contains(u"in use by another program"_s), qPrintable(twice.err));
        QCOMPARE(a.bytesRead(), 150L); // nothing more was sent
    }

    // --list-ports marks every system console among the ports found.
    void listPortsMarksTheSystemConsole()
    {
        QProcess p;
        p.start(QStringLiteral(ORVANE_APP_BINARY), {u"--list-ports"_s});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        QFile consolesFile(u"/proc/consoles"_s);
        QVERIFY(consolesFile.open(QIODevice::ReadOnly));
        QStringList consoles;
        for (const QByteArray &line : consolesFile.readAll().split('\n'))
            if (!line.isEmpty())
                consoles << u"/dev/"_s + QString::fromLatin1(line.split(' ').first());
        const QStringList lines
            = QString::fromLocal8Bit(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        for (const QString &line : lines) {
            if (!line.startsWith(u"  /dev/"_s))
                continue;
            const QString device = line.trimmed().section(u'\t', 0, 0);
            QCOMPARE(line.endsWith(u"(system console, not usable)"_s), consoles.contains(device));
        }
    }

    // --clear-exclusive frees a pty a killed program left exclusive (root only), never one
    // a running program holds.
    void clearExclusiveFromTheCommandLine()
    {
        {
            LoopbackPeer keeper({"--exclusive"});
            QVERIFY(keeper.ok());
            QProcess p;
            p.start(QStringLiteral(ORVANE_APP_BINARY),
                    {u"--clear-exclusive"_s, QString::fromStdString(keeper.path())});
            QVERIFY(p.waitForFinished(10000));
            QCOMPARE(p.exitCode(), 2);
            const QString said = QString::fromLocal8Bit(p.readAllStandardError());
            QVERIFY2(
                said.contains(u"is held by a running program (process %1): its flag stays"_s.arg(
                    keeper.pid())),
                qPrintable(said));
        }
        LoopbackPeer maker({"--let-go"});
        HolderProcess killed(maker.path(), HolderProcess::Exclusive);
        QVERIFY(killed.ok());
        killed.killAbruptly();
        QProcess p;
        p.start(QStringLiteral(ORVANE_APP_BINARY),
                {u"--clear-exclusive"_s, QString::fromStdString(maker.path())});
        QVERIFY(p.waitForFinished(10000));
        const bool root = ::geteuid() == 0;
        QCOMPARE(p.exitCode(), root ? 0 : 2);
        const QString said
            = QString::fromLocal8Bit(root ? p.readAllStandardOutput() : p.readAllStandardError());
        QVERIFY2(said.contains(root ? u"the exclusive flag was cleared"_s
                                    : u"only root can clear the exclusive flag"_s),
                 qPrintable(said));
        if (root) {
            const Run r = run({u"--device"_s, QString::fromStdString(maker.path())});
            QCOMPARE(r.exitCode, 0);
        }
    }

    // --pause 0 runs cycles back to back: no sleep at all between them.
    void noPauseCostsNoSystemCall()
    {
        if (QStandardPaths::findExecutable(u"strace"_s).isEmpty())
            QSKIP("strace is not installed (./test installs it)");
        LoopbackPeer peer;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(u"DISPLAY"_s);
        // The leak checker of a sanitizer build cannot work under ptrace.
        env.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
        p.setProcessEnvironment(env);
        p.start(u"strace"_s,
                {u"-f"_s, u"-c"_s, u"-e"_s, u"trace=nanosleep,clock_nanosleep"_s,
                 QStringLiteral(ORVANE_APP_BINARY), u"--headless"_s, u"--device"_s,
                 QString::fromStdString(peer.path()), u"--mode"_s, u"continuous-receive"_s,
                 u"--bytes"_s, u"7"_s, u"--pause"_s, u"0"_s, u"--cycles"_s, u"2000"_s});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        const QString counts = QString::fromLocal8Bit(p.readAllStandardError());
        QVERIFY2(!counts.contains(u"nanosleep"_s), qPrintable(counts));
    }
};

QTEST_GUILESS_MAIN(HeadlessTest)
#include "test_headless.moc"
