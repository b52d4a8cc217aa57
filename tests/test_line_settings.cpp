// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// Line settings: framing and flow control as written, the marks on a byte damaged on the
// wire, what a pty's driver takes and what it refuses (read back, never assumed), rates the
// standard speeds lack, the same through ser2net, and the messages that name why an open
// failed.

#include "serial/kinds.h"
#include "serial/lockfile.h"
#include "serial/port.h"
#include "serial/system.h"
#include "serial/telnet.h"
#include "serial/termios2.h"
#include "tests/pty_fixture.h"
#include "tests/remote_fixture.h"
#include "ui/port_text.h"

#include <QTest>

#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// The parts under test, by their plain names.
using namespace serial;
using namespace ui;

using namespace Qt::Literals::StringLiterals;

Q_DECLARE_METATYPE(serial::Flow)

namespace {

LineSettings settings(int rate, const char *framing, Flow flow = Flow::None)
{
    LineSettings s;
    s.bitsPerSecond = rate;
    s.framing = *ParseFraming(framing);
    s.flow = flow;
    return s;
}

// The answers the group seam gives a forked child.
GroupFacts g_facts;

} // namespace

// The rate tolerance, both ways, and answers no rate can be.
static_assert(serial::RateTaken(9600, 9792)); // +2.0 %
static_assert(!serial::RateTaken(9600, 9802)); // +2.1 %
static_assert(serial::RateTaken(9600, 9408)); // -2.0 %
static_assert(!serial::RateTaken(9600, 9398)); // -2.1 %
static_assert(!serial::RateTaken(1200, 0x80000000LL));
static_assert(!serial::RateTaken(4000000, 0xFFFFFFFFLL));

class LineSettingsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        Status = 0;
        m_locks = std::make_unique<PrivateLockDir>();
    }
    void cleanup()
    {
        ClosePort();
        SetDeviceKindForTesting(nullptr);
        m_locks.reset();
    }

    void framingAsWritten_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("canonical"); // empty: refused
        QTest::newRow("8N1") << u"8N1"_s << u"8N1"_s;
        QTest::newRow("lower case") << u"7e1"_s << u"7E1"_s;
        QTest::newRow("mark, two stop bits") << u"8m2"_s << u"8M2"_s;
        QTest::newRow("5 bits space") << u"5S1"_s << u"5S1"_s;
        QTest::newRow("6 bits odd") << u"6O2"_s << u"6O2"_s;
        QTest::newRow("9 data bits") << u"9N1"_s << QString();
        QTest::newRow("4 data bits") << u"4N1"_s << QString();
        QTest::newRow("3 stop bits") << u"8N3"_s << QString();
        QTest::newRow("unknown parity") << u"8X1"_s << QString();
        QTest::newRow("9X3") << u"9X3"_s << QString();
        QTest::newRow("trailing space") << u"8N1 "_s << QString();
        QTest::newRow("too short") << u"81"_s << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void framingAsWritten()
    {
        QFETCH(QString, text);
        QFETCH(QString, canonical);
        const auto f = ParseFraming(text.toStdString());
        QCOMPARE(f.has_value(), !canonical.isEmpty());
        if (f)
            QCOMPARE(QString::fromStdString(FramingText(*f)), canonical);
    }

    void flowAsWritten()
    {
        for (Flow f : {Flow::None, Flow::RtsCts, Flow::XonXoff})
            QCOMPARE(ParseFlow(FlowName(f)), std::optional<Flow>(f));
        for (const char *bad : {"sideways", "", "rts", "RTS/CTS"})
            QVERIFY2(!ParseFlow(bad), bad);
        QCOMPARE(SettingsText(settings(250000, "7E1", Flow::RtsCts)), "250000 7E1 RTS/CTS");
        QCOMPARE(SettingsText(settings(1200, "8N1")), "1200 8N1");
    }

    // What is asked of a terminal driver, bit by bit, against the values of the kernel's
    // <asm-generic/termbits.h> written out here (octal, as there): CSIZE 060 (CS5 0, CS6 020,
    // CS7 040, CS8 060), CSTOPB 0100, PARENB 0400, PARODD 01000, CMSPAR 010000000000,
    // CRTSCTS 020000000000, CBAUD 010017 (B9600 015, B115200 010002, BOTHER 010000); IXON
    // 02000, IXOFF 010000. What a driver reports back is read the same way.
    void termiosBitsAsTheKernelHasThem_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<QString>("framing");
        QTest::addColumn<Flow>("flow");
        QTest::addColumn<uint>("cflag"); // under CSIZE|CSTOPB|PARENB|PARODD|CMSPAR|CRTSCTS|CBAUD
        QTest::addColumn<uint>("iflag"); // under IXON|IXOFF
        const uint none = 0;
        QTest::newRow("9600 8N1") << 9600 << u"8N1"_s << Flow::None << (060u | 015u) << none;
        QTest::newRow("9600 7E1") << 9600 << u"7E1"_s << Flow::None << (040u | 0400u | 015u)
                                  << none;
        QTest::newRow("9600 7O1") << 9600 << u"7O1"_s << Flow::None
                                  << (040u | 0400u | 01000u | 015u) << none;
        QTest::newRow("9600 8M1") << 9600 << u"8M1"_s << Flow::None
                                  << (060u | 0400u | 01000u | 010000000000u | 015u) << none;
        QTest::newRow("9600 8S1") << 9600 << u"8S1"_s << Flow::None
                                  << (060u | 0400u | 010000000000u | 015u) << none;
        QTest::newRow("9600 5N2") << 9600 << u"5N2"_s << Flow::None << (0100u | 015u) << none;
        QTest::newRow("9600 6N1") << 9600 << u"6N1"_s << Flow::None << (020u | 015u) << none;
        QTest::newRow("115200 8O2 RTS/CTS")
            << 115200 << u"8O2"_s << Flow::RtsCts
            << (060u | 0100u | 0400u | 01000u | 020000000000u | 010002u) << none;
        QTest::newRow("250000 8N1 XON/XOFF (BOTHER)")
            << 250000 << u"8N1"_s << Flow::XonXoff << (060u | 010000u) << (02000u | 010000u);
    }
    void termiosBitsAsTheKernelHasThem()
    {
        QFETCH(int, rate);
        QFETCH(QString, framing);
        QFETCH(Flow, flow);
        QFETCH(uint, cflag);
        QFETCH(uint, iflag);
        const LineSettings asked = settings(rate, framing.toLatin1().constData(), flow);
        // As a previous user may have left it: canonical, echoing, RTS/CTS, XON/XOFF, 7E2,
        // marking off, at 4800 (B4800 014) both ways.
        tty::Bits t{02000u | 010000u | 04000u,
                    01u,
                    040u | 0100u | 0400u | 020000000000u | 014u,
                    02u | 010u,
                    4800,
                    4800};
        tty::Encode(asked, true, t);
        const uint settingBits = 060u | 0100u | 0400u | 01000u | 010000000000u | 020000000000u
            | 010017u | (010017u << 16);
        QCOMPARE(t.cflag & settingBits, cflag);
        QCOMPARE(t.iflag & (02000u | 010000u), iflag);
        QCOMPARE(t.iflag & (020u | 010u), 030u); // INPCK and PARMRK: damaged bytes marked
        QCOMPARE(t.iflag & 04000u, 0u); // IXANY gone
        QCOMPARE(t.oflag & 01u, 0u); // OPOST gone
        QCOMPARE(t.lflag & (02u | 010u), 0u); // ICANON and ECHO gone
        QCOMPARE(t.cflag & (04000u | 0200u), 04000u | 0200u); // CLOCAL, CREAD
        QCOMPARE(t.ispeed, uint(rate));
        QCOMPARE(t.ospeed, uint(rate));
        const Applied back = tty::Decode(t);
        QCOMPARE(back.bitsPerSecond, rate);
        QCOMPARE(back.framing, asked.framing);
        QCOMPARE(back.flow, flow);
    }

    // Every framing and flow control comes back from its own bits as it was asked.
    void termiosRoundTrip()
    {
        for (int bits = 5; bits <= 8; ++bits)
            for (Parity p : {Parity::None, Parity::Even, Parity::Odd, Parity::Mark, Parity::Space})
                for (int stop = 1; stop <= 2; ++stop)
                    for (Flow f : {Flow::None, Flow::RtsCts, Flow::XonXoff}) {
                        LineSettings s;
                        s.bitsPerSecond = 57600;
                        s.framing = Framing{bits, p, stop};
                        s.flow = f;
                        tty::Bits t;
                        tty::Encode(s, false, t);
                        const Applied back = tty::Decode(t);
                        QVERIFY2(back.framing == s.framing && back.flow == f,
                                 SettingsText(s).c_str());
                    }
    }

    // What goes to an RFC 2217 server, and how its answers are read, against RFC 2217's own
    // numbers written out here: COM-PORT-OPTION 44; SET-DATASIZE 2, SET-PARITY 3,
    // SET-STOPSIZE 4, SET-CONTROL 5 from the client, 100 more from the server; parity NONE 1,
    // ODD 2, EVEN 3, MARK 4, SPACE 5; stop bits 1 → 1, 2 → 2; flow NONE 1, XON/XOFF 2,
    // HARDWARE 3. One table both asks and reads in the code, so a swap there is seen only
    // against these.
    void rfc2217CodesAsTheRfcHasThem_data()
    {
        QTest::addColumn<QString>("framing");
        QTest::addColumn<Flow>("flow");
        QTest::addColumn<QByteArray>("codes"); // data size, parity, stop size, flow
        QTest::newRow("8N1") << u"8N1"_s << Flow::None << QByteArray("\x08\x01\x01\x01", 4);
        QTest::newRow("7E1") << u"7E1"_s << Flow::None << QByteArray("\x07\x03\x01\x01", 4);
        QTest::newRow("8O2 RTS/CTS")
            << u"8O2"_s << Flow::RtsCts << QByteArray("\x08\x02\x02\x03", 4);
        QTest::newRow("8M1 XON/XOFF")
            << u"8M1"_s << Flow::XonXoff << QByteArray("\x08\x04\x01\x02", 4);
        QTest::newRow("5S1") << u"5S1"_s << Flow::None << QByteArray("\x05\x05\x01\x01", 4);
    }
    void rfc2217CodesAsTheRfcHasThem()
    {
        QFETCH(QString, framing);
        QFETCH(Flow, flow);
        QFETCH(QByteArray, codes);
        const LineSettings asked = settings(9600, framing.toLatin1().constData(), flow);
        const auto sub = [](char command, char value) {
            return QByteArray("\xff\xfa\x2c", 3) + command + value + QByteArray("\xff\xf0", 2);
        };
        // Asked: each value in its command.
        FakeServer fake([](int fd, FakeServer &self) {
            self.agreeAndAnswer(fd, 3000);
            while (!self.stopping)
                self.read(fd, 50);
        });
        {
            OpenResult r = OpenLine("rfc2217://127.0.0.1:" + std::to_string(fake.port()), asked);
            QVERIFY2(r.line, qPrintable(DescribeOpenError(r.error)));
        }
        const QByteArray sent = QByteArray::fromStdString(fake.received());
        fake.stopping = true;
        for (int i = 0; i < 4; ++i)
            QVERIFY2(sent.contains(sub(char(2 + i), codes[i])), sent.toHex(' ').constData());
        // Answered with the same numbers: taken as asked.
        QByteArray answers;
        for (int i = 0; i < 4; ++i)
            answers += sub(char(102 + i), codes[i]);
        telnet::Client client;
        std::string reply;
        client.feed(reinterpret_cast<const std::uint8_t *>(answers.constData()),
                    static_cast<std::size_t>(answers.size()), reply);
        Applied applied;
        QVERIFY(!kinds::JudgeRfc2217Answers(client, asked, "rfc2217://x:1", applied));
        QCOMPARE(applied.framing, asked.framing);
        QCOMPARE(applied.flow, flow);
    }

    // The bytes of a terminal that marks errors (PARMRK): the escapes must never be taken for
    // data, and a real 0xFF must survive.
    void markedBytes_data()
    {
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<QString>("out"); // value:mark, G good, E error, B break
        QTest::newRow("plain") << "A1"_ba << u"65:G 49:G"_s;
        QTest::newRow("a real 0xFF") << "\xff\xff"_ba << u"255:G"_s;
        QTest::newRow("parity error") << QByteArray("\xff\0A", 3) << u"65:E"_s;
        QTest::newRow("error on a NUL or 0xFF") << QByteArray("\xff\0\xff", 3) << u"255:E"_s;
        QTest::newRow("break") << QByteArray("\xff\0\0", 3) << u"0:B"_s;
        QTest::newRow("mixed") << QByteArray("1\xff\xff\xff\0\x32\xff\0\0"
                                             "3",
                                             10)
                               << u"49:G 255:G 50:E 0:B 51:G"_s;
        QTest::newRow("escape cut off at the end") << "\xff"_ba << QString();
    }
    void markedBytes()
    {
        QFETCH(QByteArray, in);
        QFETCH(QString, out);
        MarkParser parser;
        QStringList got;
        for (char c : in) {
            std::uint8_t value = 0;
            Mark mark = Mark::Good;
            if (parser.feed(static_cast<std::uint8_t>(c), value, mark))
                got << u"%1:%2"_s.arg(value).arg(mark == Mark::Good        ? u"G"_s
                                                     : mark == Mark::Error ? u"E"_s
                                                                           : u"B"_s);
        }
        QCOMPARE(got.join(u' '), out);
    }

    // What a pty's driver takes is read back from its far end; what it cannot do (it always
    // runs 8 data bits without parity) is refused with a message naming the setting, and the
    // terminal is left as it was found.
    void whatThePtyTakes_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<QString>("framing");
        QTest::addColumn<Flow>("flow");
        QTest::addColumn<QString>("refusal"); // %1: the device; empty: taken

        QTest::newRow("8N1") << 9600 << u"8N1"_s << Flow::None << QString();
        QTest::newRow("two stop bits") << 9600 << u"8N2"_s << Flow::None << QString();
        QTest::newRow("RTS/CTS") << 115200 << u"8N1"_s << Flow::RtsCts << QString();
        QTest::newRow("XON/XOFF") << 19200 << u"8N1"_s << Flow::XonXoff << QString();
        // Rates the standard speeds lack go through BOTHER; the far end sees them exactly.
        QTest::newRow("250000") << 250000 << u"8N1"_s << Flow::None << QString();
        QTest::newRow("3840") << 3840 << u"8N1"_s << Flow::None << QString();
        QTest::newRow("50, the least") << 50 << u"8N1"_s << Flow::None << QString();
        QTest::newRow("4000000, the most") << 4000000 << u"8N2"_s << Flow::None << QString();
        QTest::newRow("921600 ready choice") << 921600 << u"8N1"_s << Flow::None << QString();
        QTest::newRow("7E1") << 9600 << u"7E1"_s << Flow::None
                             << u"%1 does not support 7 data bits: it stays at 8"_s;
        QTest::newRow("5N1") << 9600 << u"5N1"_s << Flow::None
                             << u"%1 does not support 5 data bits: it stays at 8"_s;
        QTest::newRow("8E1") << 9600 << u"8E1"_s << Flow::None
                             << u"%1 does not support even parity: it stays at none"_s;
        QTest::newRow("8S2") << 9600 << u"8S2"_s << Flow::None
                             << u"%1 does not support space parity: it stays at none"_s;
    }
    void whatThePtyTakes()
    {
        QFETCH(int, rate);
        QFETCH(QString, framing);
        QFETCH(Flow, flow);
        QFETCH(QString, refusal);
        PtyPair pty;
        QVERIFY(pty.ok());
        Applied before;
        QVERIFY(tty::Read(pty.master(), before)); // a master's settings are its device end's

        const LineSettings asked = settings(rate, framing.toLatin1().constData(), flow);
        OpenDevice(pty.path(), asked);
        const QString device = QString::fromStdString(pty.path());
        Applied far;
        if (!refusal.isEmpty()) {
            QCOMPARE(Status, std::uint8_t(kStatusOpenFailed));
            QCOMPARE(LastOpenError().kind, OpenFailure::SettingsRefused);
            QCOMPARE(DescribeOpenError(LastOpenError()), refusal.arg(device));
            QVERIFY(tty::Read(pty.master(), far));
            QCOMPARE(far.bitsPerSecond, before.bitsPerSecond);
            QCOMPARE(far.framing, before.framing);
            return;
        }
        QCOMPARE(Status, std::uint8_t(kStatusOk));
        QVERIFY(tty::Read(pty.master(), far));
        QCOMPARE(far.bitsPerSecond, rate);
        QCOMPARE(far.framing, asked.framing);
        QCOMPARE(far.flow, flow);
        // At every framing, 8N1 too, damaged bytes and BREAKs arrive marked: INPCK (020) and
        // PARMRK (010) on, IGNBRK (01), BRKINT (02) and IGNPAR (04) off (the 8250 driver
        // reports framing errors only under INPCK).
        termios t{};
        QCOMPARE(::tcgetattr(pty.master(), &t), 0);
        QCOMPARE(t.c_iflag & 037u, 030u);
        const std::optional<Applied> applied = PortApplied();
        QVERIFY(applied);
        QCOMPARE(applied->bitsPerSecond, rate);
        QCOMPARE(applied->framing, asked.framing);
        ClosePort();
        QVERIFY(tty::Read(pty.master(), far)); // put back as found
        QCOMPARE(far.bitsPerSecond, before.bitsPerSecond);
        QCOMPARE(far.framing, before.framing);
    }

    // ser2net applies what the client asks to the port it serves, and its answers are the
    // read-back: the far pty shows the rate, stop bits and flow control.
    void throughSer2net_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<QString>("framing");
        QTest::addColumn<Flow>("flow");
        QTest::newRow("250000 8N2 RTS/CTS") << 250000 << u"8N2"_s << Flow::RtsCts;
        QTest::newRow("9600 8N1") << 9600 << u"8N1"_s << Flow::None;
        QTest::newRow("115200 8N1 XON/XOFF") << 115200 << u"8N1"_s << Flow::XonXoff;
        QTest::newRow("460800 8N2") << 460800 << u"8N2"_s << Flow::None;
    }
    void throughSer2net()
    {
        QFETCH(int, rate);
        QFETCH(QString, framing);
        QFETCH(Flow, flow);
        if (Ser2netProgram().empty())
            QSKIP("ser2net is not installed (./test installs it)");
        PtyPair pty;
        const int port = FreeTcpPort();
        Ser2net server(pty.path(), port, true);
        QVERIFY(server.ok());
        const LineSettings asked = settings(rate, framing.toLatin1().constData(), flow);
        OpenResult r = OpenLine("rfc2217://127.0.0.1:" + std::to_string(port), asked);
        QVERIFY2(r.line, qPrintable(DescribeOpenError(r.error)));
        const Applied answered = r.line->applied();
        QCOMPARE(answered.bitsPerSecond, rate);
        QCOMPARE(answered.framing, asked.framing);
        QCOMPARE(answered.flow, flow);
        Applied far;
        QVERIFY(tty::Read(pty.master(), far));
        QCOMPARE(far.bitsPerSecond, rate);
        QCOMPARE(far.framing.stopBits, asked.framing.stopBits);
        QCOMPARE(far.flow, flow);
    }

    // Permission: the device's group, whether the user is in it, whether this login has it.
    void permissionNamesTheGroupAndTheRemedy_data()
    {
        QTest::addColumn<bool>("member");
        QTest::addColumn<bool>("loginHas");
        QTest::addColumn<QString>("message"); // %1 the device, %2 its group
        QTest::newRow("not a member")
            << false << false
            << u"Permission denied for %1 (group %2): you are not in that group. Add yourself "
               "(sudo usermod -aG %2 \"$USER\"), then log out and in again."_s;
        QTest::newRow("member since this login")
            << true << false
            << u"Permission denied for %1 (group %2): you are in that group, but this login "
               "began before you were added. Log out and in again (or start the tool from "
               "'newgrp %2')."_s;
        QTest::newRow("member with the group")
            << true << true
            << u"Permission denied for %1 (group %2), though this login has that group: the "
               "device's own permissions keep the group out (ls -l %1)."_s;
    }
    void permissionNamesTheGroupAndTheRemedy()
    {
        QFETCH(bool, member);
        QFETCH(bool, loginHas);
        QFETCH(QString, message);
        if (::geteuid() != 0)
            QSKIP("needs root to drop to another user");
        PtyPair pty;
        QCOMPARE(::chown(pty.path().c_str(), 0, 5), 0); // group tty on Debian
        QCOMPARE(::chmod(pty.path().c_str(), 0600), 0);
        g_facts = {member, loginHas};
        const std::string said = RunAsNobody([&pty] {
            SetGroupFactsForTesting([](gid_t) { return g_facts; });
            OpenDevice(pty.path(), LineSettings{});
            return DescribeOpenError(LastOpenError()).toStdString();
        });
        QCOMPARE(QString::fromStdString(said),
                 message.arg(QString::fromStdString(pty.path()), u"tty"_s));
    }

    // Two services grab USB adapters by themselves; they are named with their usual remedy.
    void servicesThatGrabAdaptersAreNamed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message"); // %1 the device, %2 the process
        QTest::newRow("ModemManager")
            << u"ModemManager"_s
            << u"%1 is held by ModemManager (process %2), which probes serial adapters it takes "
               "for modems. Stop it (sudo systemctl stop ModemManager), or keep it off this "
               "adapter with a udev rule that sets ENV{ID_MM_DEVICE_IGNORE}=\"1\"."_s;
        QTest::newRow("brltty")
            << u"brltty"_s
            << u"%1 is held by brltty (process %2), the braille display service, which claims "
               "some USB serial adapters. Without a braille display: sudo apt remove brltty, "
               "or disable its udev rules."_s;
        QTest::newRow("any other")
            << u"picocom"_s << u"%1 is in use by another program (picocom, process %2)"_s;
    }
    void servicesThatGrabAdaptersAreNamed()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        PtyPair pty;
        // The pty plays a USB adapter; the holder goes by the service's name.
        SetDeviceKindForTesting([](dev_t) { return DeviceKind::Terminal; });
        HolderProcess holder(pty.path(), HolderProcess::OpenOnly, {}, name.toStdString());
        QVERIFY(holder.ok());
        OpenDevice(pty.path(), LineSettings{});
        QCOMPARE(LastOpenError().kind, OpenFailure::InUse);
        QCOMPARE(DescribeOpenError(LastOpenError()),
                 message.arg(QString::fromStdString(pty.path())).arg(holder.pid()));
    }

private:
    std::unique_ptr<PrivateLockDir> m_locks;
};

QTEST_GUILESS_MAIN(LineSettingsTest)
#include "test_line_settings.moc"
