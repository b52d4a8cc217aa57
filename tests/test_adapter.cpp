// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// What each driver can report, found from a sysfs tree: here fake trees, one per driver,
// laid out as the kernel lays them out (the real 8250 and ftdi_sio are in the real-driver
// test). The facts are written out here, not taken from the table under test.

#include "engine/adapter.h"
#include "engine/trace.h"
#include "tests/fake_sys.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/sysmacros.h>

using namespace Qt::Literals::StringLiterals;

// Each _data slot supplies the rows for the test of the same name. Adapters come about in two
// ways: AdapterOf() finds one from a device number and a sysfs root, or the test fills in the
// driver name and takes the facts from FactsOf(). The later tests hand such an adapter to a
// RunRecorder and look for the wording in its summary.
class AdapterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void driversFromSysfs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("driver"); // as sysfs has it
        // Comma-separated key=value pairs, each becoming one file in the fake tree; empty means no
        // such files.
        QTest::addColumn<QString>("classFile"); // "uartclk=1843200,type=4" style
        QTest::addColumn<QString>("portFile");
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("shown"); // AdapterName
        QTest::addColumn<QString>("limits"); // AdapterLimits
        // The timer value read from the port's file has to turn up in the text, here as 16 ms.
        QTest::newRow("ftdi_sio, latency timer 16")
            << u"ttyUSB0"_s << u"ftdi_sio"_s << QString() << u"latency_timer=16"_s
            << u"FT232R USB UART"_s << u"FT232R USB UART (ftdi_sio)"_s
            << u"a latency timer of 16 ms holds small replies back"_s;
        // The same adapter at 1 ms has no limit worth a word, so the text is empty.
        QTest::newRow("ftdi_sio, low latency")
            << u"ttyUSB0"_s << u"ftdi_sio"_s << QString() << u"latency_timer=1"_s
            << u"FT232R USB UART"_s << u"FT232R USB UART (ftdi_sio)"_s << QString();
        // The sysfs driver name is ch341-uart, but users are shown the shorter ch341.
        QTest::newRow("ch341")
            << u"ttyUSB0"_s << u"ch341-uart"_s << QString() << QString() << u"USB Serial"_s
            << u"USB Serial (ch341)"_s
            << u"reports no line errors; rates outside 46..3000000 are clamped without a word; "
               "on some chips BREAK is simulated (about 196 ms) and input is damaged meanwhile"_s;
        QTest::newRow("cp210x")
            << u"ttyUSB0"_s << u"cp210x"_s << QString() << QString()
            << u"CP2102 USB to UART Bridge Controller"_s
            << u"CP2102 USB to UART Bridge Controller (cp210x)"_s
            << u"reports parity and framing errors only with input parity checking on; no "
               "wait for a change of the input lines"_s;
        QTest::newRow("pl2303")
            << u"ttyUSB0"_s << u"pl2303"_s << QString() << QString() << u"USB-Serial Controller"_s
            << u"USB-Serial Controller (pl2303)"_s
            << u"marks damaged bytes but keeps no error counters; some clones cannot send "
               "BREAK"_s;
        QTest::newRow("cdc_acm")
            << u"ttyACM0"_s << u"cdc_acm"_s << QString() << QString() << u"Pico"_s
            << u"Pico (cdc_acm)"_s
            << u"the rate read back is the one asked for, whatever the line runs at"_s;
        // There is no product text for a built-in port: the shown chip name has to come from the
        // class files, and the sysfs driver name "port" is shown as 8250.
        QTest::newRow("8250, a 16550A")
            << u"ttyS1"_s << u"port"_s << u"uartclk=1843200,type=4"_s << QString() << QString()
            << u"16550A (8250)"_s
            << u"reports parity and framing errors only with input parity checking on"_s;
        // An unknown driver is still named from its product and sysfs name, but no limits are
        // claimed for it.
        QTest::newRow("a driver the table does not know")
            << u"ttyXR0"_s << u"xr_serial"_s << QString() << QString() << u"XR21V1410"_s
            << u"XR21V1410 (xr_serial)"_s << QString();
    }
    void driversFromSysfs()
    {
        QFETCH(QString, name);
        QFETCH(QString, driver);
        QFETCH(QString, classFile);
        QFETCH(QString, portFile);
        QFETCH(QString, product);
        QFETCH(QString, shown);
        QFETCH(QString, limits);
        // Turns "uartclk=1843200,type=4" into two entries, uartclk with 1843200 and type with 4.
        // The second section() has no end index, so a value may itself contain an equals sign.
        // Empty text gives an empty map.
        const auto files = [](const QString &text) {
            QMap<QString, QString> out;
            for (const QString &kv : text.split(u',', Qt::SkipEmptyParts))
                out.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
            return out;
        };
        FakeSys sys;
        // One number serves all rows, even the ttyS1 and ttyACM0 ones: AdapterOf() is given only
        // this number and the root, so it must find the name through the tree.
        const dev_t rdev = makedev(188, 0);
        // A failed QVERIFY leaves the test here, so the lookup never runs on a half-built tree.
        QVERIFY(sys.make(name, driver, files(classFile), files(portFile), product, rdev));
        const engine::Adapter a = engine::AdapterOf(rdev, sys.dir.path().toStdString());
        QCOMPARE(QString::fromStdString(engine::AdapterName(a)), shown);
        QCOMPARE(QString::fromStdString(engine::AdapterLimits(a)), limits);
    }

    // A pseudo-terminal is known by its major number alone; nothing else is looked up.
    void aPtyIsKnownByItsNumber()
    {
        // The root does not exist, so anything AdapterOf() knows here can only come from major
        // number 136.
        const engine::Adapter a = engine::AdapterOf(makedev(136, 3), "/nonexistent");
        QCOMPARE(QString::fromStdString(a.driver), u"pty"_s);
        QCOMPARE(QString::fromStdString(engine::AdapterLimits(a)),
                 u"reports no line errors; the rate read back is the one asked for, whatever "
                 "the line runs at; no wait for a change of the input lines; a pseudo-terminal "
                 "has no BREAK"_s);
    }

    // A driver that clamps without a word: the rate it would run instead, at and past each
    // bound; one whose read-back is true clamps nothing.
    void aClampedRateIsNamed_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("runs"); // 0: the rate asked
        // The bound itself is allowed: 3000000 runs as asked, while 3000001 in the next row comes
        // down to 3000000.
        QTest::newRow("ch341, 3000000") << u"ch341-uart"_s << 3000000 << 0;
        QTest::newRow("ch341, 3000001") << u"ch341-uart"_s << 3000001 << 3000000;
        QTest::newRow("ch341, 4000000") << u"ch341-uart"_s << 4000000 << 3000000;
        QTest::newRow("ch341, 46") << u"ch341-uart"_s << 46 << 0;
        // Below the range the rate goes up, not down: 45 asked runs at 46.
        QTest::newRow("ch341, 45") << u"ch341-uart"_s << 45 << 46;
        QTest::newRow("ftdi_sio, 4000000") << u"ftdi_sio"_s << 4000000 << 0;
        // With no facts about the driver, no clamping may be claimed.
        QTest::newRow("unknown driver") << u"mystery"_s << 4000000 << 0;
    }
    void aClampedRateIsNamed()
    {
        QFETCH(QString, driver);
        QFETCH(int, asked);
        QFETCH(int, runs);
        engine::Adapter a;
        a.driver = driver.toStdString();
        // The facts are not checked here, because the unknown driver's row has to reach
        // ClampedRate() as well.
        a.facts = engine::FactsOf(a.driver);
        // ClampedRate() gives no value when the rate runs as asked, and value_or() turns that into
        // the rows' 0. No row expects a real clamped rate of 0, so the two cannot be confused.
        QCOMPARE(engine::ClampedRate(a, asked).value_or(0), runs);
    }

    // Reply times measured through an adapter whose latency timer holds replies back say so;
    // at 1 ms (low latency) nothing is said.
    void theLatencyTimerIsSaidBesideTheReplyTimes_data()
    {
        QTest::addColumn<int>("timerMs");
        QTest::addColumn<bool>("said");
        QTest::newRow("16 ms") << 16 << true;
        QTest::newRow("1 ms") << 1 << false;
    }
    void theLatencyTimerIsSaidBesideTheReplyTimes()
    {
        QFETCH(int, timerMs);
        QFETCH(bool, said);
        engine::Adapter a;
        a.driver = "ftdi_sio";
        a.facts = engine::FactsOf(a.driver);
        a.latencyTimerMs = timerMs;
        // The second argument chooses JSON; false gives the plain text whose sentence is checked
        // below.
        engine::RunRecorder r(nullptr, false);
        r.setAdapter(a);
        const timespec at{1, 0};
        // One byte sent and one reply give the summary a reply time for the remark to stand
        // beside.
        r.byteSent(1, at);
        r.replyReceived(1, at, 2000000);
        const QString s = QString::fromStdString(r.summary(1, 1.0, 0, false));
        // The sentence is compared with its 16 ms and line end, so a wrong number fails the first
        // row.
        QCOMPARE(s.contains(u"reply times include up to 16 ms of the adapter's latency timer\n"_s),
                 said);
        // The check above would miss a remark such as "up to 1 ms" in the second row, so here any
        // mention of the timer fails when none is expected.
        QVERIFY(!s.contains(u"latency timer"_s) || said);
    }

    // A driver that cannot see line errors has them said unseen, never counted as 0: in the
    // summary and as null with its reason in JSON; the adapter is named in both.
    void unseenCountersAreSaidSo_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<bool>("countersRead"); // the line gave counters (all 0)
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("json");
        // Counters are handed over, all 0, yet the text must say the errors are not reported: what
        // is known of the driver outweighs the figures.
        QTest::newRow("ch341: never")
            << u"ch341-uart"_s << true << u"line errors: not reported by ch341\n"_s
            << u"\"line_errors\":null,\"line_errors_why\":\"not "
               "reported by ch341\""_s;
        // Here the counters themselves are absent, and the wording differs: "not counted" instead
        // of "not reported".
        QTest::newRow("pl2303: no counters")
            << u"pl2303"_s << false << u"line errors: not counted by pl2303\n"_s
            << u"\"line_errors\":null,\"line_errors_why\":\"not "
               "counted by pl2303\""_s;
        // For a driver that does count, zeros are a real result and are printed as such.
        QTest::newRow("ftdi_sio: counted")
            << u"ftdi_sio"_s << true
            << u"line errors: frame 0, parity 0, overrun 0, break 0, buffer overrun 0\n"_s
            << u"\"line_errors\":{\"frame\":0"_s;
    }
    void unseenCountersAreSaidSo()
    {
        QFETCH(QString, driver);
        QFETCH(bool, countersRead);
        QFETCH(QString, text);
        QFETCH(QString, json);
        engine::Adapter a;
        a.driver = driver.toStdString();
        // The quotes inside the name test the escaping: the JSON must carry them with backslashes,
        // the plain text as they are.
        a.chip = "Some \"chip\"";
        a.facts = engine::FactsOf(a.driver);
        // All three drivers must be in the table; the expected wordings depend on their facts.
        QVERIFY(a.facts);
        // An empty optional means the line gave no counters, which is not the same as counters
        // that all stand at 0.
        const std::optional<serial::LineCounters> counters = countersRead
            ? std::optional<serial::LineCounters>(serial::LineCounters{})
            : std::nullopt;
        // Every row is checked in both forms, with a fresh recorder for each.
        for (const bool asJson : {false, true}) {
            engine::RunRecorder r(nullptr, asJson);
            r.setAdapter(a);
            const QString s = QString::fromStdString(r.summary(1, 1.0, 0, false, counters));
            QVERIFY2(s.contains(asJson ? json : text), qPrintable(s));
            // The JSON carries the sysfs name, so ch341-uart in full, although the line error text
            // says ch341. The plain text is compared only as far as the opening bracket, so the
            // driver name after it is not checked here.
            QVERIFY2(s.contains(
                         asJson ? u"\"driver\":\"%1\",\"chip\":\"Some \\\"chip\\\"\""_s.arg(driver)
                                : u"adapter Some \"chip\" ("_s),
                     qPrintable(s));
        }
    }
};

// Runs without a GUI application object, so no display is needed.
QTEST_GUILESS_MAIN(AdapterTest)
#include "test_adapter.moc"
