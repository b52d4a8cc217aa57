// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// What Com1..Com4 stand for: the ports found, their order, the precedence of the explicit
// choices, the configuration file, and what the tooltips say. The ports found are handed in
// as tables: no test here looks at the machine's own serial ports.

#include "tests/pty_fixture.h"
#include "ui/port_map.h"
#include "ui/settings_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

// The parts under test, by their plain names.
using namespace serial;
using namespace ui;

using namespace Qt::Literals::StringLiterals;

namespace {

// Fills FoundPort by position: device path, stable name, description, serial number. systemConsole
// is not among them, so the one test that needs it sets it afterwards.
FoundPort port(const QString &device, const QString &stable = {}, const QString &what = {},
               const QString &serial = {})
{
    return {device, stable, what, serial};
}

// Only the device path of the inner port is filled. The type stays empty unless a row gives one,
// and the rows expect such a terminal to be kept as a port.
TerminalDevice terminal(const QString &device, bool hardware = true, const QString &type = {})
{
    return {port(device), hardware, type};
}

// Reduces the ports to their paths in the order given, so one comparison checks both which ports
// were found and how they were sorted.
QStringList devices(const QList<FoundPort> &ports)
{
    QStringList out;
    for (const FoundPort &p : ports)
        out << p.device;
    return out;
}

} // namespace

// Lets a table column hold a whole list of terminals. The macro has to stand at global scope and
// ahead of the addColumn call that names the type.
Q_DECLARE_METATYPE(QList<TerminalDevice>)

class PortMapTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_config;
    // One path is shared by the whole test object. QTemporaryDir makes only the outer folder: the
    // inner one comes from choose() or, where a test plants something itself, from mkpath.
    QString configFile() const { return m_config.path() + u"/orvane-rs232c/ports.conf"_s; }

private Q_SLOTS:
    // Qt Test calls this after each row as well as each plain test. Without it, a choice saved by
    // one row would be read as the file layer of the next. It removes a file, not a directory.
    void cleanup() { QFile::remove(configFile()); }

    void portsFoundAndTheirOrder_data()
    {
        QTest::addColumn<QList<TerminalDevice>>("kernel");
        QTest::addColumn<QStringList>("ports");
        QTest::newRow("none at all") << QList<TerminalDevice>{} << QStringList{};
        // Type "4" is kept, "0" is dropped, and so is "0\n": attributes read from sysfs end in a
        // newline, so the comparison has to cope with one.
        QTest::newRow("8250 nodes without a UART are no ports") << QList<TerminalDevice>{
            terminal(u"/dev/ttyS0"_s, true, u"4"_s), terminal(u"/dev/ttyS1"_s, true, u"0"_s),
            terminal(u"/dev/ttyS2"_s, true, u"0\n"_s)} << QStringList{u"/dev/ttyS0"_s};
        QTest::newRow("virtual terminals and the console are no ports") << QList<TerminalDevice>{
            terminal(u"/dev/tty1"_s, false), terminal(u"/dev/console"_s, false),
            terminal(u"/dev/ttyUSB0"_s)} << QStringList{u"/dev/ttyUSB0"_s};
        // The input is shuffled, so the result can't come from keeping its order. Within a group
        // the names are sorted too: ttyAMA0 before ttyS0, ttyUSB0 before ttyUSB1.
        QTest::newRow("on-board first, then USB, ACM, others")
            << QList<TerminalDevice>{terminal(u"/dev/rfcomm0"_s),
                                     terminal(u"/dev/ttyACM0"_s),
                                     terminal(u"/dev/ttyUSB1"_s),
                                     terminal(u"/dev/ttyAMA0"_s),
                                     terminal(u"/dev/ttyUSB0"_s),
                                     terminal(u"/dev/ttyS0"_s, true, u"4"_s)}
            << QStringList{u"/dev/ttyAMA0"_s, u"/dev/ttyS0"_s,   u"/dev/ttyUSB0"_s,
                           u"/dev/ttyUSB1"_s, u"/dev/ttyACM0"_s, u"/dev/rfcomm0"_s};
        // Compared as plain text, ttyUSB10 would come first, since '1' sorts before '2'.
        QTest::newRow("numbers in number order")
            << QList<TerminalDevice>{terminal(u"/dev/ttyUSB10"_s), terminal(u"/dev/ttyUSB2"_s)}
            << QStringList{u"/dev/ttyUSB2"_s, u"/dev/ttyUSB10"_s};
    }
    void portsFoundAndTheirOrder()
    {
        QFETCH(QList<TerminalDevice>, kernel);
        QFETCH(QStringList, ports);
        QCOMPARE(devices(SerialPortsAmong(kernel)), ports);
    }

    // Precedence: command line, environment, configuration file, the ports found.
    void whatEachComStandsFor_data()
    {
        QTest::addColumn<QStringList>("commandLine");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QStringList>("file");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("onBoardToo"); // an on-board UART besides the adapter
        // One entry for each Com; an empty string means that this layer says nothing about it.
        const QStringList none{{}, {}, {}, {}};
        // The stable name of the adapter that the lookup below returns. An automatic assignment is
        // expected to give this name, not /dev/ttyUSB0.
        const QString usb0 = u"/dev/serial/by-id/usb-FTDI_A1-if00-port0"_s;
        QTest::newRow("one adapter, nothing said")
            << none << none << none << QStringList{usb0, {}, {}, {}} << false;
        // Three layers name Com1 and pts/7 wins. The adapter is then still free, so it goes to
        // Com2, the first Com nobody named.
        QTest::newRow("command line wins")
            << QStringList{u"/dev/pts/7"_s, {}, {}, {}} << QStringList{u"/dev/pts/8"_s, {}, {}, {}}
            << QStringList{u"/dev/pts/9"_s, {}, {}, {}}
            << QStringList{u"/dev/pts/7"_s, usb0, {}, {}} << false;
        // The layers are merged Com by Com, not taken whole: Com2 is pts/8 from the environment
        // although the file says pts/9, Com3 still comes from the file, and Com1 gets the adapter.
        QTest::newRow("environment over the file")
            << none << QStringList{{}, u"/dev/pts/8"_s, {}, {}}
            << QStringList{{}, u"/dev/pts/9"_s, u"/dev/pts/3"_s, {}}
            << QStringList{usb0, u"/dev/pts/8"_s, u"/dev/pts/3"_s, {}} << false;
        // Com2 names the adapter by its kernel name while the port found also has a stable one.
        // Both must be recognised as one device, or Com3 would be given the adapter a second time
        // under its by-id name.
        QTest::newRow("a device named explicitly is not handed out again")
            << QStringList{{}, u"/dev/ttyUSB0"_s, {}, {}} << none << none
            << QStringList{u"/dev/ttyS0"_s, u"/dev/ttyUSB0"_s, {}, {}} << true;
    }
    void whatEachComStandsFor()
    {
        QFETCH(QStringList, commandLine);
        QFETCH(QStringList, environment);
        QFETCH(QStringList, file);
        QFETCH(QStringList, expected);
        QFETCH(bool, onBoardToo);
        PortMap::Given given;
        for (std::size_t i = 0; i < 4; ++i) {
            given.commandLine[i] = commandLine[static_cast<qsizetype>(i)];
            given.environment[i] = environment[static_cast<qsizetype>(i)];
        }
        given.configFile = configFile();
        // The lookup is a function, so the map decides when to search. It returns the on-board
        // port ahead of the adapter, the order the first test expects of SerialPortsAmong.
        PortMap map(given, [&] {
            QList<FoundPort> found{
                port(u"/dev/ttyUSB0"_s, u"/dev/serial/by-id/usb-FTDI_A1-if00-port0"_s)};
            if (onBoardToo)
                found.prepend(port(u"/dev/ttyS0"_s));
            return found;
        });
        // The file layer is written through choose() rather than by hand, so the rows also cover
        // saving and reading back. Saving must succeed even for a Com that the command line
        // overrides, as in "command line wins".
        for (int i = 0; i < 4; ++i) {
            if (!file[i].isEmpty()) {
                QString error;
                QVERIFY2(map.choose(i, file[i], &error), qPrintable(error));
            }
        }
        QStringList got;
        for (const ComAssignment &a : map.resolveAll())
            got << a.device;
        QCOMPARE(got, expected);
        // Resolving a single Com must agree with resolving them together, so resolve(i) has to
        // take the claims of the other Coms into account.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(map.resolve(i).device, expected[i]);
    }

    void explicitChoicesDoNotLookForPorts()
    {
        int lookups = 0;
        PortMap::Given given;
        given.commandLine[0] = u"/dev/pts/1"_s;
        given.environment[1] = u"/dev/pts/2"_s;
        given.configFile = configFile();
        PortMap map(given, [&] {
            ++lookups;
            return QList<FoundPort>{};
        });
        QCOMPARE(map.resolve(0).device, u"/dev/pts/1"_s);
        QCOMPARE(map.resolve(1).device, u"/dev/pts/2"_s);
        QCOMPARE(lookups, 0); // start-up pays nothing for a named port
        // Com3 is the first one here without an explicit choice, so this call is what triggers the
        // search. It finds nothing, which gives an empty device rather than an error.
        QCOMPARE(map.resolve(2).device, QString());
        QCOMPARE(lookups, 1); // and an adapter plugged in later is looked for at each open
    }

    void theChoiceIsKeptInTheFileAndNothingElse()
    {
        PortMap::Given given;
        given.configFile = configFile();
        PortMap map(given, [] { return QList<FoundPort>{}; });
        QString error;
        // Indexes count from 0 while the names count from 1: index 2 is written under the key
        // Com3, as checked below.
        QVERIFY(map.choose(2, u"/dev/serial/by-id/usb-X"_s, &error));
        QCOMPARE(map.configured(2), u"/dev/serial/by-id/usb-X"_s);
        QCOMPARE(map.resolve(2).source, PortSource::ConfigFile);
        QFile f(configFile());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY2(f.readAll().contains("Com3=/dev/serial/by-id/usb-X"), "a QSettings INI file");
        // Only the file itself is left in its folder (QSettings writes a temporary, renamed).
        QCOMPARE(QDir(m_config.path() + u"/orvane-rs232c"_s).entryList(QDir::Files),
                 QStringList{u"ports.conf"_s});
        QVERIFY(map.choose(2, QString(), &error)); // back to automatic
        QCOMPARE(map.configured(2), QString());

        PortMap::Given nowhere;
        // Folders can't be created under /proc, not even by root, so saving fails whoever runs the
        // test. The failure must be reported through both the return value and the error text.
        nowhere.configFile = u"/proc/orvane-cannot-write-here/ports.conf"_s;
        PortMap readOnly(nowhere, [] { return QList<FoundPort>{}; });
        QVERIFY(!readOnly.choose(0, u"/dev/pts/1"_s, &error));
        QVERIFY(!error.isEmpty());
    }

    // On many machines the only "port found" is ttyS0, the kernel's console: it is listed,
    // marked, and never what a Com stands for by itself.
    void aSystemConsoleIsMarkedAndNotHandedOut()
    {
        FoundPort console = port(u"/dev/ttyS0"_s);
        console.systemConsole = true;
        PortMap::Given given;
        given.configFile = configFile();
        // The console comes first in the list, so handing out ports by position alone would give
        // it to Com1. It is passed over: Com1 gets the adapter, and Com2 gets nothing rather than
        // the console.
        PortMap map(given, [&] { return QList<FoundPort>{console, port(u"/dev/ttyUSB0"_s)}; });
        QCOMPARE(map.resolve(0).device, u"/dev/ttyUSB0"_s);
        QCOMPARE(map.resolve(1).device, QString());
        given.commandLine[2] = u"/dev/ttyS0"_s; // named on purpose: said to be unusable
        PortMap named(given, [&] { return QList<FoundPort>{console}; });
        const QString text = DescribeCom(2, named.resolve(2, true), configFile());
        QVERIFY2(text.contains(u"A system console: not usable."_s), qPrintable(text));
    }

    // Only a regular file of a sane size is read; anything else is skipped with a reason,
    // never waited on (a FIFO would block the start-up for good).
    void aConfigFileThatIsNotOneIsSkippedWithAReason_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("reason"); // empty: read
        QTest::newRow("regular file") << u"file"_s << QString();
        // A missing file is the normal first start: no problem is reported, and choose() may
        // create it.
        QTest::newRow("absent") << u"absent"_s << QString();
        QTest::newRow("FIFO") << u"fifo"_s << u"it is not a regular file"_s;
        QTest::newRow("directory") << u"directory"_s << u"it is not a regular file"_s;
        QTest::newRow("huge") << u"huge"_s << u"it is larger than 64 KiB"_s;
        QTest::newRow("unreadable") << u"unreadable"_s << u"Permission denied"_s;
        QTest::newRow("link to a file") << u"link"_s << u"it is a link"_s;
        QTest::newRow("another user's") << u"other"_s << u"it belongs to another user"_s;
    }
    void aConfigFileThatIsNotOneIsSkippedWithAReason()
    {
        QFETCH(QString, what);
        QFETCH(QString, reason);
        // This skip and the next exclude each other: root skips "unreadable", any other user skips
        // "another user's". Covering both rows takes two runs.
        if (what == u"unreadable" && ::geteuid() == 0)
            QSKIP("root reads any file");
        if (what == u"other" && ::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        QVERIFY(QDir().mkpath(m_config.path() + u"/orvane-rs232c"_s));
        const QByteArray path = QFile::encodeName(configFile());
        const QString victim = m_config.path() + u"/victim"_s;
        if (what == u"link") {
            QFile v(victim);
            QVERIFY(v.open(QIODevice::WriteOnly));
            v.write("Com1=/dev/orvane-chosen\n");
            v.close();
            QVERIFY(QFile::link(victim, configFile()));
        } else if (what == u"fifo") {
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        } else if (what == u"directory") {
            QVERIFY(QDir().mkpath(configFile()));
        } else if (what != u"absent") {
            QFile f(configFile());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("Com1=/dev/orvane-chosen\n");
            // The valid Com1 line stays in front, which makes the file 24 bytes larger than the
            // limit. A reader that merely stopped at the limit would still find the choice, and
            // the test would notice.
            if (what == u"huge")
                f.write(QByteArray(SettingsFile::kLimit, '#'));
            f.close();
            // The owner may still write but not read, so the file is refused for reading alone,
            // even though saving over it would be possible.
            if (what == u"unreadable")
                f.setPermissions(QFileDevice::WriteOwner);
            if (what == u"other")
                QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
        }
        PortMap::Given given;
        given.configFile = configFile();
        PortMap map(given, [] { return QList<FoundPort>{}; });
        // The clock covers reading the problem, reading a choice and trying to save one, since
        // each of them may open the path.
        const double t0 = NowMs();
        const QString problem = map.configProblem();
        QCOMPARE(map.configured(0), what == u"file" ? u"/dev/orvane-chosen"_s : QString());
        QString error;
        // A file that was skipped must not be replaced either: choose() succeeds only in the rows
        // without a reason, and otherwise reports the same text as configProblem().
        QCOMPARE(map.choose(1, u"/dev/orvane-other"_s, &error), reason.isEmpty());
        QVERIFY(NowMs() - t0 < 1000.0);
        if (reason.isEmpty()) {
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
        } else {
            QVERIFY2(problem.contains(configFile()) && problem.endsWith(reason),
                     qPrintable(problem));
            QCOMPARE(error, problem);
        }
        if (what == u"link") { // the link's target is never written through
            QFile v(victim);
            QVERIFY(v.open(QIODevice::ReadOnly));
            QCOMPARE(v.readAll(), QByteArray("Com1=/dev/orvane-chosen\n"));
            // Unchanged contents are not enough: a save that renames a new file into place would
            // spare the target but replace the link.
            QVERIFY(QFileInfo(configFile()).isSymLink());
            QFile::remove(victim);
        }
        ::unlink(path.constData());
        // Needed for the directory row, which neither unlink nor cleanup() can remove. In the
        // other rows nothing is left at the path by now, and the call has no effect.
        QDir().rmdir(configFile());
    }

    void tooltipsSayWhatAndWhy_data()
    {
        QTest::addColumn<int>("source");
        QTest::addColumn<QString>("text");
        // The expected lines are the stable name, the kernel name, then the description with the
        // serial number. Each row appends the sentence that tells where the choice came from.
        const QString device = u"Com2: /dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0\n"
                               "/dev/ttyUSB0\nFT232R USB UART, serial number A1\n"_s;
        QTest::newRow("command line")
            << int(PortSource::CommandLine) << device + u"Given on the command line (--com2)."_s;
        QTest::newRow("environment") << int(PortSource::Environment)
                                     << device + u"Given in the environment (ORVANE_COM2)."_s;
        QTest::newRow("file") << int(PortSource::ConfigFile)
                              << device + u"Chosen in /home/u/.config/orvane-rs232c/ports.conf."_s;
        QTest::newRow("automatic")
            << int(PortSource::Automatic)
            << device + u"Found on this machine; right-click to choose another."_s;
        QTest::newRow("nothing") << int(
            PortSource::None) << u"Com2: no device stands behind it. Right-click to choose one."_s;
    }
    void tooltipsSayWhatAndWhy()
    {
        QFETCH(int, source);
        QFETCH(QString, text);
        ComAssignment a;
        a.source = PortSource(source);
        // For None the assignment keeps its defaults, so the text has to come out right without
        // any port data.
        if (a.source != PortSource::None) {
            a.found = port(u"/dev/ttyUSB0"_s, u"/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0"_s,
                           u"FT232R USB UART"_s, u"A1"_s);
            a.device = a.found.stableName;
        }
        QCOMPARE(DescribeCom(1, a, u"/home/u/.config/orvane-rs232c/ports.conf"_s), text);
    }
};

// Runs on a QCoreApplication, so no display is needed. The .moc include below is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(PortMapTest)
#include "test_port_map.moc"
