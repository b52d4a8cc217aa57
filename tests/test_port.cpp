// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// The port layer on real pseudo-terminals.

#include "serial/lockfile.h"
#include "serial/port.h"
#include "tests/line_recorder.h"
#include "tests/pty_fixture.h"

#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

Q_DECLARE_METATYPE(speed_t)

class PortTest : public QObject
{
    Q_OBJECT

private:
    // Opens Com1 on `path`; returns whether it worked.
    static bool openOn(const std::string &path, int rateIndex = 0)
    {
        ::setenv("ORVANE_COM1", path.c_str(), 1);
        Status = 0;
        OpenPort(0, rateIndex);
        PortOpen = Status == 0;
        return PortOpen;
    }

private Q_SLOTS:
    void init()
    {
        Status = 0;
        LineRecorder::install();
    }
    void cleanup()
    {
        ClosePort();
        LineRecorder::uninstall();
        ::unsetenv("ORVANE_COM1");
    }

    void devicePathMapping()
    {
        ::unsetenv("ORVANE_COM2");
        QCOMPARE(DevicePath(1), std::string("/dev/ttyS1"));
        ::setenv("ORVANE_COM2", "/dev/ttyUSB0", 1);
        QCOMPARE(DevicePath(1), std::string("/dev/ttyUSB0"));
        ::setenv("ORVANE_COM2", "", 1);
        QCOMPARE(DevicePath(1), std::string("/dev/ttyS1"));
        ::unsetenv("ORVANE_COM2");
        QCOMPARE(DevicePath(4), std::string());
    }

    void ratesAre8N1WithoutFlowControl_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<speed_t>("speed");
        const speed_t speeds[] = {B1200, B2400, B4800, B9600, B19200, B38400, B57600, B115200};
        for (int i = 0; i < 8; ++i)
            QTest::addRow("%d", RateForIndex(i)) << i << speeds[i];
    }
    void ratesAre8N1WithoutFlowControl()
    {
        QFETCH(int, index);
        QFETCH(speed_t, speed);
        PtyPair pty;
        QVERIFY(pty.ok());
        // A previous user left flow control and 7E2 behind; the open must undo all of it.
        termios dirty{};
        ::tcgetattr(pty.master(), &dirty);
        dirty.c_iflag |= IXON | IXOFF;
        dirty.c_cflag
            = (dirty.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB | CSTOPB | CRTSCTS;
        ::tcsetattr(pty.master(), TCSANOW, &dirty);

        QVERIFY(openOn(pty.path(), index));
        termios tio{};
        QCOMPARE(::tcgetattr(pty.master(), &tio), 0);
        QCOMPARE(::cfgetospeed(&tio), speed);
        QCOMPARE(::cfgetispeed(&tio), speed);
        QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
        QCOMPARE(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
        QCOMPARE(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR), tcflag_t(0));
        QCOMPARE(tio.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
        QCOMPARE(tio.c_oflag & OPOST, tcflag_t(0));
    }

    void rawBytesPassUnchanged()
    {
        PtyPair pty;
        QVERIFY(openOn(pty.path()));
        const std::vector<unsigned char> bytes{0x00, 0x11, 0x13, 0x0D, 0x0A, 0x03, 0x7F, 0xFF};
        for (unsigned char b : bytes)
            QVERIFY(SendByte(b));
        QCOMPARE(pty.read(bytes.size() + 1, 300), bytes); // and nothing more

        pty.write(bytes);
        for (unsigned char b : bytes) {
            QCOMPARE(ReceiveByte(), b);
            QCOMPARE(Status, std::uint8_t(0));
        }
    }

    void replyTimeoutNeverEndsEarly()
    {
        PtyPair pty;
        QVERIFY(openOn(pty.path()));
        QVERIFY(SendByte(7));
        const double start = NowMs();
        const std::uint8_t got = ReceiveByte();
        const double took = NowMs() - start;
        QCOMPARE(Status, std::uint8_t(2));
        QCOMPARE(got, std::uint8_t(0)); // nothing read on this connection yet
        QVERIFY2(took >= 4000.0 && took < 4300.0, qPrintable(QString::number(took)));
        QVERIFY(PortOpen); // a silent device is not a gone device
    }

    void lateReplyStillCounts()
    {
        LoopbackPeer peer({"--delay", "3900"});
        QVERIFY(peer.ok());
        QVERIFY(openOn(peer.path()));
        QVERIFY(SendByte(0x42));
        const double start = NowMs();
        QCOMPARE(ReceiveByte(), std::uint8_t(0x42));
        QCOMPARE(Status, std::uint8_t(0));
        QVERIFY(NowMs() - start >= 3890.0);
    }

    void missedReplyReturnsLastByteRead()
    {
        LoopbackPeer peer({"--answer", "1"});
        QVERIFY(openOn(peer.path()));
        SendByte(9);
        QCOMPARE(ReceiveByte(), std::uint8_t(9));
        SendByte(10);
        QCOMPARE(ReceiveByte(), std::uint8_t(9));
        QCOMPARE(Status, std::uint8_t(2));
    }

    void unplugIsAMissingReplyAtOnceAndClosesTheConnection()
    {
        PtyPair pty;
        QVERIFY(openOn(pty.path()));
        pty.hangUp();
        const int fds = OpenFdCount();
        const double start = NowMs();
        ReceiveByte();
        QCOMPARE(Status, std::uint8_t(2));
        QVERIFY(NowMs() - start < 500.0);
        QVERIFY(!PortOpen);
        QCOMPARE(PortFd(), -1);
        QCOMPARE(OpenFdCount(), fds - 1);
        QVERIFY(!SendByte(1));
    }

    void writeToAVanishedDeviceFails()
    {
        PtyPair pty;
        QVERIFY(openOn(pty.path()));
        pty.hangUp();
        QVERIFY(!SendByte(1));
        QVERIFY(!PortOpen);
    }

    void closedConnectionTouchesNothing()
    {
        QVERIFY(!PortOpen);
        const double start = NowMs();
        QVERIFY(!SendByte(1));
        ReceiveByte();
        QCOMPARE(Status, std::uint8_t(2));
        QVERIFY(NowMs() - start < 100.0);
        SetRtsLine(false);
        SetDtrLine(false);
        QVERIFY(LineRecorder::calls().empty());
        ClosePort(); // twice is harmless
    }

    void refusedWhenHeldByAnotherProgram_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("flock") << QStringLiteral("flock");
        QTest::newRow("TIOCEXCL") << QStringLiteral("excl");
        QTest::newRow("lock file") << QStringLiteral("lockfile");
    }
    void refusedWhenHeldByAnotherProgram()
    {
        QFETCH(QString, how);
        PtyPair pty;
        // The other program: its own descriptor on the port, with bytes it has not read yet.
        const int other = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(other >= 0);
        std::string lockPath;
        if (how == u"flock") {
            QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
        } else if (how == u"excl") {
            QCOMPARE(::ioctl(other, TIOCEXCL), 0);
        } else {
            lockPath = "/var/lock/" + LockFileName(pty.path());
            FILE *f = std::fopen(lockPath.c_str(), "w");
            if (!f)
                QSKIP("/var/lock is not writable here");
            std::fprintf(f, "%10d\n", static_cast<int>(::getpid()));
            std::fclose(f);
        }
        pty.write({1, 2, 3});

        QVERIFY(!openOn(pty.path()));
        QCOMPARE(Status, std::uint8_t(1));
        QVERIFY(!PortOpen);
        QVERIFY2(OpenPortError().find("in use by another program") != std::string::npos,
                 OpenPortError().c_str());
        // The other program keeps its lines, its bytes and its exclusivity.
        QVERIFY(LineRecorder::calls().empty());
        unsigned char buf[8];
        QCOMPARE(::read(other, buf, sizeof buf), ssize_t(3));
        if (how == u"excl") {
            int excl = 0;
            QCOMPARE(::ioctl(other, TIOCGEXCL, &excl), 0);
            QVERIFY(excl != 0);
            ::ioctl(other, TIOCNXCL);
        }
        if (!lockPath.empty())
            ::unlink(lockPath.c_str());
        ::close(other);
        QVERIFY(openOn(pty.path())); // free again
    }

    void staleLockFileDoesNotBlock()
    {
        PtyPair pty;
        const std::string lockPath = "/var/lock/" + LockFileName(pty.path());
        FILE *f = std::fopen(lockPath.c_str(), "w");
        if (!f)
            QSKIP("/var/lock is not writable here");
        // A PID that cannot be running: a child that has already been reaped.
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        ::waitpid(child, nullptr, 0);
        std::fprintf(f, "%10d\n", static_cast<int>(child));
        std::fclose(f);
        const bool opened = openOn(pty.path());
        ::unlink(lockPath.c_str());
        QVERIFY(opened);
    }

    void lockFileFormats_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("held");
        const int self = static_cast<int>(::getpid());
        QTest::newRow("ascii") << QByteArray::number(self).rightJustified(10, ' ').append('\n')
                               << true;
        QTest::newRow("binary") << QByteArray(reinterpret_cast<const char *>(&self), 4) << true;
        QTest::newRow("short ascii") << QByteArray::number(1).append("\n\n\n") << true;
        QTest::newRow("garbage") << QByteArrayLiteral("hello\n") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("negative") << QByteArrayLiteral("        -5\n") << false;
    }
    void lockFileFormats()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, held);
        char dir[] = "/tmp/orvane-lockXXXXXX";
        QVERIFY(::mkdtemp(dir));
        const std::string device = "/dev/ttyS9";
        const std::string file = std::string(dir) + "/" + LockFileName(device);
        FILE *f = std::fopen(file.c_str(), "w");
        std::fwrite(content.constData(), 1, static_cast<std::size_t>(content.size()), f);
        std::fclose(f);
        const LockHolder holder = FindLockHolder(device, dir);
        ::unlink(file.c_str());
        ::rmdir(dir);
        QCOMPARE(holder.pid > 0, held);
    }

    void permissionDeniedNamesTheGroup()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to drop to another user");
        PtyPair pty;
        ::chmod(pty.path().c_str(), 0660);
        int pipeFds[2];
        QCOMPARE(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeFds[0]);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
            ::setenv("ORVANE_COM1", pty.path().c_str(), 1);
            OpenPort(0, 0);
            const std::string msg = std::to_string(Status) + "|" + OpenPortError();
            (void)!::write(pipeFds[1], msg.data(), msg.size());
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        char buf[512] = {};
        (void)!::read(pipeFds[0], buf, sizeof buf - 1);
        ::close(pipeFds[0]);
        ::waitpid(child, nullptr, 0);
        const QString msg = QString::fromLocal8Bit(buf);
        QVERIFY2(msg.startsWith(QStringLiteral("1|Permission denied for ")
                                + QString::fromStdString(pty.path())),
                 qPrintable(msg));
        QVERIFY2(msg.contains(u"(group "), qPrintable(msg));
    }

    void missingDeviceIsReported()
    {
        QVERIFY(!openOn("/dev/orvane-no-such-device"));
        QCOMPARE(Status, std::uint8_t(1));
        QCOMPARE(OpenPortError(), std::string("No such device: /dev/orvane-no-such-device"));
    }

    void reopenLeaksNoDescriptor()
    {
        PtyPair pty;
        const int before = OpenFdCount();
        for (int i = 0; i < 50; ++i) {
            QVERIFY(openOn(pty.path(), i % 8));
            ClosePort();
        }
        QCOMPARE(OpenFdCount(), before);
        QVERIFY(!openOn("/dev/orvane-no-such-device"));
        QCOMPARE(OpenFdCount(), before);
    }

    void reopenedPortDoesNotInheritTheOldOnesBytes()
    {
        PtyPair pty;
        QVERIFY(openOn(pty.path()));
        pty.write({5, 6});
        QTest::qWait(50);
        ClosePort();
        QVERIFY(openOn(pty.path(), 7));
        pty.write({7});
        QCOMPARE(ReceiveByte(), std::uint8_t(7));
    }

    void descriptorIsNotInheritedByChildren()
    {
        PtyPair pty;
        QVERIFY(openOn(pty.path()));
        const int flags = ::fcntl(PortFd(), F_GETFD);
        QVERIFY(flags & FD_CLOEXEC);
    }

    void linesDroppedOnOpenAndSwitchedOnRequest()
    {
        PtyPair pty;
        QVERIFY(openOn(pty.path()));
        const int both = TIOCM_RTS | TIOCM_DTR;
        QVERIFY(!LineRecorder::calls().empty());
        for (const auto &c : LineRecorder::calls())
            QCOMPARE(c, LineCall(TIOCMBIC, both)); // only ever dropped while opening
        QCOMPARE(LineRecorder::state(), 0);

        LineRecorder::clear();
        SetRtsLine(false);
        QCOMPARE(LineRecorder::state(), TIOCM_RTS);
        SetDtrLine(false);
        QCOMPARE(LineRecorder::state(), both);
        SetRtsLine(true);
        QCOMPARE(LineRecorder::state(), TIOCM_DTR);
        QCOMPARE(LineRecorder::calls(),
                 (std::vector<LineCall>{
                     {TIOCMBIS, TIOCM_RTS}, {TIOCMBIS, TIOCM_DTR}, {TIOCMBIC, TIOCM_RTS}}));
        ClosePort();
        QCOMPARE(LineRecorder::state(), 0); // both dropped on close
    }

    void realLineIoctlOnAPtyIsHarmless()
    {
        LineRecorder::uninstall(); // the real ioctl: ENOTTY on a pty, not a port failure
        PtyPair pty;
        QVERIFY(openOn(pty.path()));
        SetRtsLine(false);
        SetDtrLine(false);
        QVERIFY(SendByte(1));
        QCOMPARE(pty.read(1), std::vector<unsigned char>{1});
    }
};

QTEST_GUILESS_MAIN(PortTest)
#include "test_port.moc"
