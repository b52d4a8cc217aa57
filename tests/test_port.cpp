// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// The port layer on real pseudo-terminals.

#include "serial/lockfile.h"
#include "serial/port.h"
#include "serial/system.h"
#include "tests/line_recorder.h"
#include "tests/pty_fixture.h"
#include "ui/port_text.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

// The parts under test, by their plain names.
using namespace serial;
using namespace ui;

using namespace Qt::Literals::StringLiterals;

Q_DECLARE_METATYPE(speed_t)
Q_DECLARE_METATYPE(OpenFailure)

namespace QTest {
template<>
char *toString(const ClearResult &r)
{
    return qstrdup(QByteArray::number(static_cast<int>(r)).constData());
}
} // namespace QTest

class PortTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PrivateLockDir> m_locks;

    // Opens Com1 on `path`; returns whether it worked.
    static bool openOn(const std::string &path, int rateIndex = 0)
    {
        UsePorts({path});
        Status = 0;
        OpenPort(0, rateIndex);
        PortOpen = Status == 0;
        return PortOpen;
    }

    static OpenFailure failure() { return LastOpenError().kind; }

private Q_SLOTS:
    void init()
    {
        Status = 0;
        LineRecorder::install();
        m_locks = std::make_unique<PrivateLockDir>();
    }
    void cleanup()
    {
        ClosePort();
        LineRecorder::uninstall();
        SetDeviceKindForTesting(nullptr);
        m_locks.reset();
        SetSystemPaths(SystemPaths{});
    }

    void portsMapThroughTheResolver()
    {
        UsePorts({"/dev/orvane-a", "/dev/orvane-b"});
        QCOMPARE(DevicePath(1), std::string("/dev/orvane-b"));
        QCOMPARE(DevicePath(4), std::string());
        SetDeviceResolver([](int) { return std::string(); });
        QVERIFY(!openOn(""));
        SetDeviceResolver([](int) { return std::string(); });
        OpenPort(0, 0);
        QCOMPARE(failure(), OpenFailure::NotMapped);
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
        QTest::addColumn<int>("hold");
        QTest::addColumn<OpenFailure>("kind");
        QTest::newRow("flock") << int(HolderProcess::Flock) << OpenFailure::Locked;
        QTest::newRow("TIOCEXCL") << int(HolderProcess::Exclusive) << OpenFailure::Exclusive;
        QTest::newRow("lock file") << int(HolderProcess::OpenOnly) << OpenFailure::LockFile;
    }
    void refusedWhenHeldByAnotherProgram()
    {
        QFETCH(int, hold);
        QFETCH(OpenFailure, kind);
        PtyPair pty;
        {
            const std::string lock = kind == OpenFailure::LockFile
                ? m_locks->path() + "/" + LockFileName(pty.path())
                : std::string();
            HolderProcess other(pty.path(), HolderProcess::Hold(hold), lock);
            QVERIFY(other.ok());
            pty.write({1, 2, 3}); // bytes the other program has not read yet
            QCOMPARE(pty.pendingAtDevice(), 3);

            QVERIFY(!openOn(pty.path()));
            QCOMPARE(Status, std::uint8_t(kStatusOpenFailed));
            QVERIFY(!PortOpen);
            QCOMPARE(failure(), kind);
            QCOMPARE(LastOpenError().holderPid, other.pid());
            QVERIFY2(DescribeOpenError(LastOpenError())
                         .endsWith(QStringLiteral(" is in use by another program (%1, process %2)")
                                       .arg(QString::fromStdString(LastOpenError().holderName))
                                       .arg(other.pid())),
                     qPrintable(DescribeOpenError(LastOpenError())));
            // The other program keeps its lines, its bytes, its settings, its exclusivity.
            QVERIFY(LineRecorder::calls().empty());
            QCOMPARE(pty.pendingAtDevice(0), 3);
            QCOMPARE(pty.exclusive(), kind == OpenFailure::Exclusive);
        }
        QVERIFY(openOn(pty.path())); // free again once it has gone
    }

    // TIOCEXCL outlives a program killed with the port while the pty's maker runs, and the
    // kernel does not say who set it: only when no program at all holds the device end is the
    // flag called left behind, and only then may root clear it. A maker that holds its device
    // end may be the one keeping it exclusive.
    void exclusiveFlagIsClearedOnlyWhenNobodyHoldsThePort_data()
    {
        QTest::addColumn<QString>("makerOption");
        QTest::addColumn<bool>("killedProgramSetIt");
        QTest::addColumn<bool>("makerHolds");
        QTest::newRow("left by a killed program, the maker keeps no hold")
            << u"--let-go"_s << true << false;
        QTest::newRow("the running maker keeps it to itself") << u"--exclusive"_s << false << true;
        QTest::newRow("left by a killed program, the maker holds the device end")
            << QString() << true << true;
    }
    void exclusiveFlagIsClearedOnlyWhenNobodyHoldsThePort()
    {
        QFETCH(QString, makerOption);
        QFETCH(bool, killedProgramSetIt);
        QFETCH(bool, makerHolds);
        LoopbackPeer maker(makerOption.isEmpty()
                               ? std::vector<std::string>{}
                               : std::vector<std::string>{makerOption.toStdString()});
        QVERIFY(maker.ok());
        int error = 0;
        pid_t holder = 0;
        if (killedProgramSetIt) {
            HolderProcess other(maker.path(), HolderProcess::Exclusive);
            QVERIFY(other.ok());
            QCOMPARE(ClearExclusive(maker.path(), error, holder), ClearResult::Held);
            // a running program keeps its flag
            QVERIFY(holder == other.pid() || (makerHolds && holder == maker.pid()));
            other.killAbruptly();
        }

        QVERIFY(!openOn(maker.path()));
        QCOMPARE(failure(), OpenFailure::Exclusive);
        const bool root = ::geteuid() == 0;
        const QString text = DescribeOpenError(LastOpenError());
        if (makerHolds) {
            QCOMPARE(LastOpenError().holderPid, maker.pid());
            QVERIFY(!LastOpenError().mayClear);
            QCOMPARE(text,
                     QStringLiteral("%1 is in use by another program (orvane-loopback, process %2)")
                         .arg(QString::fromStdString(maker.path()))
                         .arg(maker.pid()));
            QCOMPARE(ClearExclusive(maker.path(), error, holder), ClearResult::Held);
            QCOMPARE(holder, maker.pid());
            QVERIFY(!openOn(maker.path())); // still exclusive: nothing was cleared
            return;
        }
        QCOMPARE(LastOpenError().holderPid, 0);
        QCOMPARE(LastOpenError().mayClear, root);
        QVERIFY2(!text.contains(u"another program"), qPrintable(text));
        QVERIFY(text.contains(u"no program is seen holding it"));
        QVERIFY2(text.contains(u"orvane-rs232c --clear-exclusive "_s
                               + QString::fromStdString(maker.path())),
                 qPrintable(text));
        QVERIFY2(text.contains(u"(orvane-loopback, process %1)"_s.arg(maker.pid())),
                 qPrintable(text));

        QCOMPARE(ClearExclusive(maker.path(), error, holder),
                 root ? ClearResult::Cleared : ClearResult::NotPermitted);
        if (root) {
            QVERIFY(openOn(maker.path()));
            ClosePort();
            QCOMPARE(ClearExclusive(maker.path(), error, holder), ClearResult::NotExclusive);
        }
    }

    void parseLockPid_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("pid");
        const std::int32_t binary = 4321;
        QTest::newRow("FHS ascii") << QByteArrayLiteral("      4321\n") << 4321;
        QTest::newRow("binary") << QByteArray(reinterpret_cast<const char *>(&binary), 4) << 4321;
        QTest::newRow("short ascii") << QByteArrayLiteral("1\n\n\n") << 1;
        QTest::newRow("name after") << QByteArrayLiteral("  4321 minicom root\n") << 4321;
        QTest::newRow("no newline") << QByteArrayLiteral("4321") << 4321;
        QTest::newRow("garbage") << QByteArrayLiteral("hello\n") << 0;
        QTest::newRow("digits glued") << QByteArrayLiteral("4321x\n") << 0;
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("negative") << QByteArrayLiteral("        -5\n") << 0;
        QTest::newRow("overflow") << QByteArrayLiteral("99999999999\n") << 0;
    }
    void parseLockPid()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, pid);
        QCOMPARE(ParseLockPid(std::string_view(content.constData(),
                                               static_cast<std::size_t>(content.size()))),
                 pid_t(pid));
    }

    // /var/lock is writable by every local user: what is planted there must neither hang us
    // nor make us open someone's terminal, nor count as a lock.
    void lockFilesThatAreNotLocks_data()
    {
        QTest::addColumn<QString>("what");
        for (const char *row : {"fifo", "link to a terminal", "directory", "huge file", "own pid",
                                "dead pid", "garbage"})
            QTest::newRow(row) << QString::fromLatin1(row);
    }
    void lockFilesThatAreNotLocks()
    {
        QFETCH(QString, what);
        PtyPair pty;
        PtyPair victim; // somebody's terminal, with keys typed that nobody has read yet
        victim.write({'l', 's', '\r'});
        QCOMPARE(victim.pendingAtDevice(), 3);
        const std::string file = m_locks->path() + "/" + LockFileName(pty.path());
        const std::string self = std::to_string(::getpid());
        if (what == u"fifo") {
            QCOMPARE(::mkfifo(file.c_str(), 0666), 0);
        } else if (what == u"link to a terminal") {
            QCOMPARE(::symlink(victim.path().c_str(), file.c_str()), 0);
        } else if (what == u"directory") {
            QCOMPARE(::mkdir(file.c_str(), 0755), 0);
        } else if (what == u"huge file") {
            std::string big = "      " + self + "\n";
            big.resize(1 << 20, ' ');
            m_locks->write(LockFileName(pty.path()), big);
        } else if (what == u"own pid") {
            m_locks->write(LockFileName(pty.path()), "      " + self + "\n");
        } else if (what == u"dead pid") {
            const pid_t child = ::fork();
            if (child == 0)
                ::_exit(0);
            ::waitpid(child, nullptr, 0); // reaped: that PID runs nothing now
            m_locks->write(LockFileName(pty.path()), "      " + std::to_string(child) + "\n");
        } else {
            m_locks->write(LockFileName(pty.path()), "hello\n");
        }
        const double t0 = NowMs();
        struct stat st
        {
        };
        QCOMPARE(::stat(pty.path().c_str(), &st), 0);
        QCOMPARE(FindLockHolder(pty.path(), st.st_rdev, m_locks->path()).pid, pid_t(0));
        QVERIFY(NowMs() - t0 < 1000.0);
        QVERIFY(openOn(pty.path()));
        QVERIFY(NowMs() - t0 < 2000.0);
        ClosePort();
        // The terminal behind a planted link was never opened: its typed keys are still there.
        QCOMPARE(victim.pendingAtDevice(0), 3);
        ::unlink(file.c_str());
        ::rmdir(file.c_str());
    }

    // minicom names its lock file after the name it was given; a link name, a by-id name
    // and the kernel name are all the same port. A lock counts when its process is seen
    // holding the device; where its process cannot be looked into (another user's), when the
    // lock's name or the process's command line leads to the device. A lock whose process is
    // seen not to use the port, or that its process cannot have written, does not count.
    void lockFilesUnderAnyNameOfTheDevice_data()
    {
        QTest::addColumn<QString>("lockName"); // "<link>", "<kernel>" stand for those names
        QTest::addColumn<bool>("givenLink"); // we are given the link, not the kernel name
        QTest::addColumn<bool>("holderOpensDevice");
        QTest::addColumn<QString>("holder"); // "seen", "hidden", "hidden, planted"
        QTest::addColumn<QString>("commandLine"); // of a hidden holder; "<link>" as above
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("unverified");
        const QString seen = u"seen"_s, hidden = u"hidden"_s;
        QTest::newRow("given link name, holder seen")
            << u"<link>"_s << true << true << seen << QString() << true << false;
        QTest::newRow("kernel name, link given, holder seen")
            << u"<kernel>"_s << true << true << seen << QString() << true << false;
        QTest::newRow("by-id name, holder seen") << u"serial_by-id_usb-Orvane_Lab_1-if00"_s << false
                                                 << true << seen << QString() << true << false;
        QTest::newRow("unknown name, holder seen")
            << u"elsewhere"_s << false << true << seen << QString() << true << false;
        QTest::newRow("another device's lock")
            << u"ttyUSB7"_s << false << false << seen << QString() << false << false;
        QTest::newRow("a live process seen not using the port")
            << u"<kernel>"_s << false << false << seen << QString() << false << false;
        QTest::newRow("another user's, the device's own name")
            << u"<kernel>"_s << false << true << hidden << u"minicom"_s << true << true;
        QTest::newRow("another user's, a by-id name")
            << u"serial_by-id_usb-Orvane_Lab_1-if00"_s << false << true << hidden << u"minicom"_s
            << true << true;
        QTest::newRow("another user's minicom on a link, kernel name given")
            << u"<link>"_s << false << true << hidden << u"minicom -D <link>"_s << true << false;
        QTest::newRow("another user's, a name leading nowhere")
            << u"elsewhere"_s << false << true << hidden << u"minicom"_s << false << false;
        QTest::newRow("planted: not its user's file")
            << u"<kernel>"_s << false << true << u"hidden, planted"_s << u"minicom"_s << false
            << false;
    }
    void lockFilesUnderAnyNameOfTheDevice()
    {
        QFETCH(QString, lockName);
        QFETCH(bool, givenLink);
        QFETCH(bool, holderOpensDevice);
        QFETCH(QString, holder);
        QFETCH(QString, commandLine);
        QFETCH(bool, held);
        QFETCH(bool, unverified);
        PtyPair pty;
        QTemporaryDir links;
        const std::string link = links.path().toStdString() + "/labport";
        QCOMPARE(::symlink(pty.path().c_str(), link.c_str()), 0);
        // A /dev of the test's own, with a by-id link as udev makes them.
        QTemporaryDir dev;
        QVERIFY(QDir(dev.path()).mkpath(QStringLiteral("serial/by-id")));
        const std::string byId = dev.path().toStdString() + "/serial/by-id/usb-Orvane_Lab_1-if00";
        QCOMPARE(::symlink(pty.path().c_str(), byId.c_str()), 0);
        SystemPaths paths = CurrentSystemPaths();
        paths.devDir = dev.path().toStdString();

        std::string name;
        if (lockName == u"<link>")
            name = LockFileName(link);
        else if (lockName == u"<kernel>")
            name = LockFileName(pty.path());
        else
            name = "LCK.." + lockName.toStdString();
        QCOMPARE(QString::fromStdString(LockFileName(link)), QStringLiteral("LCK..labport"));
        const std::string lockFile = m_locks->path() + "/" + name;
        HolderProcess other(
            pty.path(), holderOpensDevice ? HolderProcess::OpenOnly : HolderProcess::LockFileOnly,
            lockFile);
        QVERIFY(other.ok());

        // Another user's process: a /proc of the test's own shows what anyone may read of it
        // (its name, users and command line) and hides its descriptors.
        QTemporaryDir proc;
        if (holder != u"seen") {
            const QString dir = proc.path() + u'/' + QString::number(other.pid());
            QVERIFY(QDir().mkpath(dir));
            const bool planted = holder.contains(u"planted");
            const unsigned uid = planted ? 4242u : ::geteuid();
            if (planted && ::geteuid() == 0) // root's files count for anyone: be someone else
                QCOMPARE(::chown(lockFile.c_str(), 65534, 65534), 0);
            const auto write = [&dir](const QString &file, const QByteArray &content) {
                QFile f(dir + u'/' + file);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(content);
            };
            write(u"comm"_s, "minicom\n");
            write(u"status"_s,
                  QStringLiteral("Name:\tminicom\nUid:\t%1\t%1\t%1\t%1\n").arg(uid).toLatin1());
            QByteArray cmd = commandLine.toLatin1().replace("<link>", link.c_str());
            write(u"cmdline"_s, cmd.replace(' ', '\0') + '\0');
            paths.procDir = proc.path().toStdString();
        }
        SetSystemPaths(paths);

        QCOMPARE(openOn(givenLink ? link : pty.path()), !held);
        if (held) {
            QCOMPARE(failure(), OpenFailure::LockFile);
            QCOMPARE(LastOpenError().holderPid, other.pid());
            QCOMPARE(LastOpenError().lockUnverified, unverified);
            const QString text = DescribeOpenError(LastOpenError());
            QVERIFY2(text.contains(QString::fromStdString(lockFile)) == unverified,
                     qPrintable(text));
        }
    }

    // Another user's process is alive though it may not be signalled (EPERM), and its
    // descriptors stay hidden: its lock under the device's name counts, on the file's word.
    void aLockOfAnotherUsersProcessCounts()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to be another user in a child");
        PtyPair pty;
        ::chmod(m_locks->path().c_str(), 0755);
        // Root's own process holds the lock (a root-owned file is anyone's to trust).
        m_locks->write(LockFileName(pty.path()), "      " + std::to_string(::getpid()) + "\n");
        int result[2];
        QCOMPARE(::pipe(result), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            LockHolder seen;
            struct stat st
            {
            };
            if (::setgid(65534) == 0 && ::setuid(65534) == 0
                && ::stat(pty.path().c_str(), &st) == 0)
                seen = FindLockHolder(pty.path(), st.st_rdev, m_locks->path());
            const int answer[2] = {static_cast<int>(seen.pid), seen.unverified ? 1 : 0};
            (void)!::write(result[1], answer, sizeof answer);
            ::_exit(0);
        }
        int answer[2] = {0, 0};
        (void)!::read(result[0], answer, sizeof answer);
        ::waitpid(child, nullptr, 0);
        ::close(result[0]);
        ::close(result[1]);
        QCOMPARE(answer[0], static_cast<int>(::getpid()));
        QCOMPARE(answer[1], 1);
    }

    // A lock file naming PID 1 (or any process that plainly does not hold the port) does
    // not keep anyone from it.
    void aLockFileNamingInitIsNoLock()
    {
        PtyPair pty;
        m_locks->write(LockFileName(pty.path()), "         1\n");
        QVERIFY(openOn(pty.path()));
    }

    // Anyone may fill the lock directory: one open reads a bounded number of files, within a
    // bounded time, and says when it did not read them all.
    void aStuffedLockDirectoryIsReadWithinBounds_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<bool>("incomplete");
        QTest::newRow("a few") << 20 << false;
        QTest::newRow("3000") << 3000 << true;
    }
    void aStuffedLockDirectoryIsReadWithinBounds()
    {
        QFETCH(int, files);
        QFETCH(bool, incomplete);
        PtyPair pty;
        // A live process of this user that holds nothing: each of its files costs a look into
        // its descriptors, the most a planted file can cost.
        HolderProcess idle(pty.path(), HolderProcess::LockFileOnly);
        QVERIFY(idle.ok());
        const std::string content = "      " + std::to_string(idle.pid()) + "\n";
        for (int i = 0; i < files; ++i)
            m_locks->write("LCK..planted" + std::to_string(i), content);
        const double t0 = NowMs();
        QVERIFY(openOn(pty.path()));
        const double took = NowMs() - t0;
        QVERIFY2(took < 1000.0, qPrintable(QString::number(took)));
        QCOMPARE(LastOpenError().lockScanIncomplete, incomplete);
        const QString note = DescribeLockScan(LastOpenError(), m_locks->path());
        QCOMPARE(note.isEmpty(), !incomplete);
        if (incomplete)
            QVERIFY2(note.contains(u"Not every lock file"_s)
                         && note.contains(QString::fromStdString(pty.path())),
                     qPrintable(note));
    }

    void ownLockFileWhileOpen()
    {
        PtyPair pty;
        QTemporaryDir links;
        const std::string link = links.path().toStdString() + "/bench-port";
        QCOMPARE(::symlink(pty.path().c_str(), link.c_str()), 0);
        const std::string kernelName = LockFileName(pty.path());
        // A stale one of a dead program is taken over.
        m_locks->write(kernelName, "     99999999\n");
        QVERIFY(openOn(link));
        char fhs[16];
        std::snprintf(fhs, sizeof fhs, "%10d\n", static_cast<int>(::getpid()));
        QCOMPARE(m_locks->read(kernelName), std::string(fhs)); // FHS: ten digits and a newline
        QCOMPARE(m_locks->read("LCK..bench-port"), std::string(fhs)); // the name we were given

        // A program that honours only lock files (root's minicom) sees the port taken.
        int result[2];
        QCOMPARE(::pipe(result), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            struct stat st
            {
            };
            ::stat(pty.path().c_str(), &st);
            const pid_t seen = FindLockHolder(pty.path(), st.st_rdev, m_locks->path()).pid;
            (void)!::write(result[1], &seen, sizeof seen);
            ::_exit(0);
        }
        pid_t seen = 0;
        (void)!::read(result[0], &seen, sizeof seen);
        ::waitpid(child, nullptr, 0);
        ::close(result[0]);
        ::close(result[1]);
        QCOMPARE(seen, ::getpid());

        ClosePort();
        QCOMPARE(m_locks->read(kernelName), std::string());
        QCOMPARE(m_locks->read("LCK..bench-port"), std::string());

        // A file of ours that someone else took over meanwhile is theirs: closing leaves it.
        QVERIFY(openOn(link));
        HolderProcess taker(pty.path(), HolderProcess::LockFileOnly);
        QVERIFY(taker.ok());
        const std::string theirs = "      " + std::to_string(taker.pid()) + "\n";
        m_locks->write("LCK..bench-port", theirs);
        ClosePort();
        QCOMPARE(m_locks->read("LCK..bench-port"), theirs);
        QCOMPARE(m_locks->read(kernelName), std::string());
        ::unlink((m_locks->path() + "/LCK..bench-port").c_str());

        // Where lock files cannot be written, the port opens all the same.
        SystemPaths paths = CurrentSystemPaths();
        paths.lockDir = "/nonexistent/orvane-locks";
        SetSystemPaths(paths);
        QVERIFY(openOn(pty.path()));
    }

    void refusesWhatIsNotItsToTake_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<OpenFailure>("kind");
        QTest::newRow("pty multiplexer") << u"/dev/ptmx"_s << OpenFailure::Multiplexer;
        QTest::newRow("console") << u"console"_s << OpenFailure::Console;
        QTest::newRow("real device open elsewhere") << u"getty"_s << OpenFailure::InUse;
        QTest::newRow("plain file") << u"file"_s << OpenFailure::NotASerialPort;
        QTest::newRow("not a terminal") << u"/dev/null"_s << OpenFailure::NotASerialPort;
        QTest::newRow("directory") << u"/tmp"_s << OpenFailure::NotASerialPort;
    }
    void refusesWhatIsNotItsToTake()
    {
        QFETCH(QString, what);
        QFETCH(OpenFailure, kind);
        PtyPair pty;
        // The pty stands at 115200 in line mode, as a console or a getty keeps its line.
        termios before{};
        ::tcgetattr(pty.master(), &before);
        before.c_lflag |= ICANON | ECHO;
        ::cfsetspeed(&before, B115200);
        ::tcsetattr(pty.master(), TCSANOW, &before);
        std::string path = pty.path();
        QTemporaryDir proc;
        std::unique_ptr<HolderProcess> getty;
        QTemporaryFile file;
        if (what == u"console") {
            struct stat st
            {
            };
            ::stat(path.c_str(), &st);
            QFile consoles(proc.path() + QStringLiteral("/consoles"));
            QVERIFY(consoles.open(QIODevice::WriteOnly));
            consoles.write(QStringLiteral("tty0                 -WU (E  p  )    4:1\n"
                                          "ttyS0                -W- (EC p a)    %1:%2\n")
                               .arg(major(st.st_rdev))
                               .arg(minor(st.st_rdev))
                               .toLatin1());
            consoles.close();
            SystemPaths paths = CurrentSystemPaths();
            paths.procDir = proc.path().toStdString();
            SetSystemPaths(paths);
        } else if (what == u"getty") {
            // The pty plays a UART; a second process holding it plays the getty.
            SetDeviceKindForTesting([](dev_t) { return DeviceKind::Terminal; });
            getty = std::make_unique<HolderProcess>(path, HolderProcess::OpenOnly);
            QVERIFY(getty->ok());
        } else if (what == u"file") {
            QVERIFY(file.open());
            path = file.fileName().toStdString();
        } else {
            path = what.toStdString();
        }
        QVERIFY(!openOn(path));
        QCOMPARE(failure(), kind);
        if (getty) {
            QCOMPARE(LastOpenError().holderPid, getty->pid());
            QCOMPARE(DescribeOpenError(LastOpenError()),
                     QStringLiteral("%1 is in use by another program (%2, process %3)")
                         .arg(QString::fromStdString(path),
                              QString::fromStdString(ProcessName(getty->pid())))
                         .arg(getty->pid()));
        }
        // Untouched: settings, lines.
        termios after{};
        ::tcgetattr(pty.master(), &after);
        QCOMPARE(::cfgetospeed(&after), speed_t(B115200));
        QCOMPARE(after.c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
        QVERIFY(LineRecorder::calls().empty());
    }

    void refusesItsOwnTerminal_data()
    {
        QTest::addColumn<bool>("viaDevTty");
        QTest::newRow("by its name") << false;
        QTest::newRow("as /dev/tty") << true;
    }
    void refusesItsOwnTerminal()
    {
        QFETCH(bool, viaDevTty);
        if (viaDevTty && ::access("/dev/tty", F_OK) != 0)
            QSKIP("this system has no /dev/tty");
        PtyPair pty;
        int result[2];
        QCOMPARE(::pipe(result), 0);
        // A process started from a terminal: a session of its own with the pty as its
        // controlling terminal.
        const pid_t child = ::fork();
        if (child == 0) {
            ::setsid();
            const int ctty = ::open(pty.path().c_str(), O_RDWR);
            ::ioctl(ctty, TIOCSCTTY, 0);
            UsePorts({viaDevTty ? "/dev/tty" : pty.path()});
            OpenPort(0, 0);
            const int kind = static_cast<int>(LastOpenError().kind);
            (void)!::write(result[1], &kind, sizeof kind);
            ::_exit(0);
        }
        int kind = -1;
        (void)!::read(result[0], &kind, sizeof kind);
        ::waitpid(child, nullptr, 0);
        ::close(result[0]);
        ::close(result[1]);
        QCOMPARE(OpenFailure(kind), OpenFailure::OwnTerminal);
    }

    void settingsArePutBackAtClose()
    {
        PtyPair pty;
        termios before{};
        ::tcgetattr(pty.master(), &before);
        before.c_lflag |= ICANON | ECHO | ISIG;
        before.c_oflag |= OPOST;
        ::cfsetspeed(&before, B115200);
        ::tcsetattr(pty.master(), TCSANOW, &before);
        QVERIFY(openOn(pty.path(), 0));
        termios during{};
        ::tcgetattr(pty.master(), &during);
        QCOMPARE(::cfgetospeed(&during), speed_t(B1200));
        ClosePort();
        termios after{};
        ::tcgetattr(pty.master(), &after);
        QCOMPARE(::cfgetospeed(&after), speed_t(B115200));
        QCOMPARE(after.c_lflag, before.c_lflag);
        QCOMPARE(after.c_oflag, before.c_oflag);
        QCOMPARE(after.c_iflag, before.c_iflag);
    }

    void aliveUntilUnpluggedOrRenamed()
    {
        PtyPair first, second;
        QTemporaryDir links;
        const std::string link = links.path().toStdString() + "/adapter";
        QCOMPARE(::symlink(first.path().c_str(), link.c_str()), 0);
        QVERIFY(openOn(link));
        QVERIFY(PortAlive());
        // The name now stands for another device (an adapter re-plugged as another one).
        ::unlink(link.c_str());
        QCOMPARE(::symlink(second.path().c_str(), link.c_str()), 0);
        QVERIFY(!PortAlive());
        QVERIFY(openOn(link));
        QVERIFY(PortAlive());
        second.hangUp();
        QVERIFY(!PortAlive());
    }

    void permissionDeniedNamesTheGroup()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to drop to another user");
        PtyPair pty;
        ::chmod(pty.path().c_str(), 0660);
        const QString msg = QString::fromStdString(RunAsNobody([&pty] {
            UsePorts({pty.path()});
            OpenPort(0, 0);
            return std::to_string(Status) + "|" + DescribeOpenError(LastOpenError()).toStdString();
        }));
        QVERIFY2(msg.startsWith(QStringLiteral("1|Permission denied for ")
                                + QString::fromStdString(pty.path())),
                 qPrintable(msg));
        QVERIFY2(msg.contains(u"(group "), qPrintable(msg));
    }

    void missingDeviceIsReported()
    {
        QVERIFY(!openOn("/dev/orvane-no-such-device"));
        QCOMPARE(Status, std::uint8_t(kStatusOpenFailed));
        QCOMPARE(failure(), OpenFailure::NoDevice);
        QCOMPARE(DescribeOpenError(LastOpenError()),
                 QStringLiteral("No such device: /dev/orvane-no-such-device"));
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

    // A line that takes nothing more: the write waits for room, but not forever.
    void aWriteThatMeetsAFullQueue()
    {
        PtyPair pty;
        QVERIFY(openOn(pty.path()));
        // Fill the line: nobody at the far end reads.
        const int fd = PortFd();
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        std::vector<unsigned char> block(4096, 0x11);
        // The kernel moves bytes towards the far end in the background: full means full for
        // a while.
        const auto fill = [&] {
            for (int quiet = 0; quiet < 3;) {
                if (::write(fd, block.data(), block.size()) > 0)
                    quiet = 0;
                else
                    ++quiet, QTest::qWait(30);
            }
        };
        fill();
        // Room comes 300 ms later: the byte goes out then.
        std::thread reader([&pty] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            pty.read(8192, 500);
        });
        double t0 = NowMs();
        QVERIFY(SendByte(0x55));
        QVERIFY(NowMs() - t0 >= 250.0);
        reader.join();
        fill();
        // No room ever: the byte counts as not sent once the bound has passed, and the port
        // stays open (a stuck line is not a vanished device).
        SetWriteStallMsForTesting(400);
        t0 = NowMs();
        QVERIFY(!SendByte(0x56));
        const double took = NowMs() - t0;
        SetWriteStallMsForTesting(0);
        QVERIFY2(took >= 400.0 && took < 1000.0, qPrintable(QString::number(took)));
        QVERIFY(PortOpen);
    }
};

QTEST_GUILESS_MAIN(PortTest)
#include "test_port.moc"
