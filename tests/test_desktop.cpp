// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// The real program in a real X server, with a pty as Com1.

#include "app/exit_codes.h"
#include "tests/pty_fixture.h"
#include "tests/x_session.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

// The parts under test, by their plain names.
using namespace app;

#ifndef ORVANE_XCLOSE_BINARY
#error "ORVANE_XCLOSE_BINARY must name the xclose helper"
#endif

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kTitle = QStringLiteral("Orvane_RS-232C");

// Whether process `pid` has `path` open.
bool holds(qint64 pid, const std::string &path)
{
    const QString dir = QStringLiteral("/proc/%1/fd").arg(pid);
    char buf[4096];
    for (int fd = 0; fd < 256; ++fd) {
        const QByteArray link = (dir + u'/' + QString::number(fd)).toLocal8Bit();
        const ssize_t n = ::readlink(link.constData(), buf, sizeof buf - 1);
        if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == path)
            return true;
    }
    return false;
}

// The tty's exclusive flag (TIOCGEXCL), or -1 if it cannot be read. On a pty the flag outlives
// its holder unless the holder clears it, so after the program ends it tells whether the
// program let go of the port properly.
int exclusiveFlag(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    int excl = -1;
    if (fd >= 0 && ::ioctl(fd, TIOCGEXCL, &excl) != 0)
        excl = -1;
    if (fd >= 0)
        ::close(fd);
    return excl;
}

} // namespace

class DesktopTest : public QObject
{
    Q_OBJECT

    // Every Com of the program points at a pty or at nothing: on our machines /dev/ttyS0 is
    // the machine's console, and the program must never find it by itself here.
    static QProcessEnvironment appEnvironment(const XSession &x)
    {
        QProcessEnvironment env = x.environment();
        for (int i = 1; i <= 4; ++i)
            env.insert(QStringLiteral("ORVANE_COM%1").arg(i),
                       QStringLiteral("/dev/orvane-absent-com%1").arg(i));
        return env;
    }

    static void startApp(QProcess &app, const XSession &x, const std::string &com1,
                         QProcessEnvironment env = {}, const QStringList &args = {})
    {
        if (env.isEmpty())
            env = appEnvironment(x);
        if (!com1.empty())
            env.insert(QStringLiteral("ORVANE_COM1"), QString::fromStdString(com1));
        app.setProcessEnvironment(env);
        if (app.processChannelMode() == QProcess::SeparateChannels && args.isEmpty())
            app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QStringLiteral(ORVANE_APP_BINARY), args);
        app.waitForStarted(5000);
    }

    // As a user would: type the byte list and the pause, pick the mode with `modeKey` in its
    // drop-down list (End: the last one), press Start.
    static void startRun(const XSession &x, const QString &win, const QProcess &app,
                         const QString &bytes, const QString &pause, const QString &modeKey)
    {
        // Without a window manager nothing makes the new window the focused one: until
        // something does, whether a click gives a field the keyboard is a race.
        x.run(QStringLiteral("xdotool"),
              {QStringLiteral("windowfocus"), QStringLiteral("--sync"), win});
        const auto type = [&](int xPos, int yPos, const QString &text) {
            x.click(win, xPos, yPos);
            x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+a")});
            x.run(QStringLiteral("xdotool"), {QStringLiteral("type"), text});
        };
        type(100, 34, bytes);
        type(300, 34, pause);
        // The mode list: keys sent before its drop-down is on screen would go to the closed
        // list, and the drop-down would then swallow the click on Start.
        const int windows = x.countWindowsOf(app.processId());
        x.click(win, 100, 130);
        QTRY_COMPARE_WITH_TIMEOUT(x.countWindowsOf(app.processId()), windows + 1, 10000);
        x.run(QStringLiteral("xdotool"),
              {QStringLiteral("key"), modeKey, QStringLiteral("Return")});
        QTRY_COMPARE_WITH_TIMEOUT(x.countWindowsOf(app.processId()), windows, 10000);
        x.click(win, 276, 130); // Start
    }

    // The real program on `device`, inside a "Single Transmit and Receive" run of `bytes`:
    // returns its window once the first byte has reached the device.
    static QString startWaitingRun(const XSession &x, QProcess &app, LoopbackPeer &device,
                                   const QString &bytes)
    {
        startApp(app, x, device.path());
        const QString win = x.waitForWindow(kTitle);
        if (win.isEmpty())
            return win;
        QTest::qWait(300); // past the start-up report timer
        startRun(x, win, app, bytes, QStringLiteral("100"), QStringLiteral("Down"));
        const double end = NowMs() + 5000;
        while (device.bytesRead() < 1 && NowMs() < end)
            QTest::qWait(20);
        return device.bytesRead() >= 1 ? win : QString();
    }

private Q_SLOTS:
    void opensThePortRunsOnceAndClosesCleanly()
    {
        XSession x;
        QVERIFY2(x.ok(), "Xvfb did not start");
        PtyPair pty;
        QProcess app;
        startApp(app, x, pty.path());
        const QString win = x.waitForWindow(kTitle);
        QVERIFY2(!win.isEmpty(), "the main window did not appear");

        termios tio{};
        QCOMPARE(::tcgetattr(pty.master(), &tio), 0);
        QCOMPARE(::cfgetospeed(&tio), speed_t(B1200));
        QCOMPARE(tio.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t(CS8));
        QVERIFY(holds(app.processId(), pty.path()));

        // Thirty connections of this user's that say nothing (each once held the window for
        // 200 ms, and filled the backlog so that a second start could not ask at all).
        const QString runtime = appEnvironment(x).value(u"XDG_RUNTIME_DIR"_s);
        const QFileInfoList sockets
            = QDir(runtime.isEmpty() ? u"/tmp/orvane-rs232c-%1"_s.arg(::getuid()) : runtime)
                  .entryInfoList({u"orvane-rs232c-*.sock"_s}, QDir::System);
        QCOMPARE(sockets.size(), 1);
        std::vector<int> idle;
        for (int i = 0; i < 30; ++i) {
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            const QByteArray path = QFile::encodeName(sockets.front().filePath());
            std::memcpy(addr.sun_path, path.constData(), std::size_t(path.size()));
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            (void)::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
            idle.push_back(fd);
            QTest::qWait(5); // as they come, not all in one burst
        }

        // A second start brings the first forward and leaves at once, touching no port.
        QProcess second;
        second.setProcessChannelMode(QProcess::MergedChannels);
        startApp(second, x, "/dev/orvane-second-copy-must-not-open-this");
        QElapsedTimer clock;
        clock.start();
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // It was answered: an ask nobody answers gives up after one second, and says so.
        const QString said = QString::fromLocal8Bit(second.readAll());
        QVERIFY2(!said.contains(u"did not answer"_s), qPrintable(said));
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(x.countWindows(kTitle), 1);
        QCOMPARE(app.state(), QProcess::Running);

        // The window's thread never waited on them: it closes at once.
        clock.restart();
        QCOMPARE(x.run(QStringLiteral(ORVANE_XCLOSE_BINARY), {kTitle}), 0);
        QVERIFY(app.waitForFinished(10000));
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        for (int fd : idle)
            ::close(fd);
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        QCOMPARE(exclusiveFlag(pty.path()), 0);
    }

    void endingFromOutsideClosesThePortCleanly_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("exitCode");
        // The shell's codes for a program ended by a signal: 128 + its number.
        QTest::newRow("SIGTERM (logout)") << QStringLiteral("TERM") << InterruptedExitCode(SIGTERM);
        QTest::newRow("SIGINT (Ctrl+C)") << QStringLiteral("INT") << InterruptedExitCode(SIGINT);
        QTest::newRow("SIGHUP (its terminal closed)")
            << QStringLiteral("HUP") << InterruptedExitCode(SIGHUP);
        QTest::newRow("X server gone") << QStringLiteral("X") << 1;
    }
    void endingFromOutsideClosesThePortCleanly()
    {
        QFETCH(QString, how);
        QFETCH(int, exitCode);
        auto x = std::make_unique<XSession>();
        QVERIFY(x->ok());
        PtyPair pty;
        QProcess app;
        startApp(app, *x, pty.path());
        QVERIFY(!x->waitForWindow(kTitle).isEmpty());
        std::string name = pty.path().substr(5); // "pts/3" names "LCK..pts_3"
        std::replace(name.begin(), name.end(), '/', '_');
        const std::string lockFile = "/var/lock/LCK.." + name;
        const bool lockable = ::access("/var/lock", W_OK) == 0;
        if (lockable)
            QVERIFY(QFileInfo::exists(QString::fromStdString(lockFile)));
        if (how == u"X")
            x.reset();
        else
            ::kill(static_cast<pid_t>(app.processId()),
                   how == u"TERM"      ? SIGTERM
                       : how == u"INT" ? SIGINT
                                       : SIGHUP);
        QVERIFY(app.waitForFinished(10000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), exitCode);
        // Given back as found: no exclusive flag left to refuse the next program (ourselves
        // included), no lock file.
        QCOMPARE(exclusiveFlag(pty.path()), 0);
        QVERIFY(!QFileInfo::exists(QString::fromStdString(lockFile)));
    }

    void noPrivateRuntimeDirectoryStillStartsAndIsNotFooled()
    {
        XSession x;
        QVERIFY(x.ok());
        // sudo -u, su: no XDG_RUNTIME_DIR. Another user has planted the directories the guard
        // could fall back to, and in the temporary directory a lock of a live process under
        // the name this user's guard would take.
        QTemporaryDir tmp;
        for (const QString &dir :
             {QStringLiteral("/orvane-rs232c-%1").arg(::getuid()),
              QStringLiteral("/runtime-%1")
                  .arg(QString::fromLocal8Bit(::getpwuid(::getuid())->pw_name))}) {
            QVERIFY(QDir().mkpath(tmp.path() + dir));
            if (::getuid() == 0)
                QCOMPARE(::chown(QFile::encodeName(tmp.path() + dir).constData(), 65534, 65534), 0);
        }
        const QByteArray hash
            = QCryptographicHash::hash(x.display().toLatin1(), QCryptographicHash::Sha256)
                  .toHex()
                  .left(12);
        QFile bait(tmp.path()
                   + QStringLiteral("/orvane-rs232c-%1-%2.lock")
                         .arg(::getuid())
                         .arg(QString::fromLatin1(hash)));
        // The lock names a live process whose program is called as ours, so it is not stale.
        const QString decoy = tmp.path() + QStringLiteral("/orvane-rs232c");
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), decoy));
        QProcess holder;
        holder.start(decoy, {QStringLiteral("60")});
        QVERIFY(holder.waitForStarted(5000));
        QVERIFY(bait.open(QIODevice::WriteOnly));
        bait.write(QByteArray::number(holder.processId()) + "\norvane-rs232c\n"
                   + QSysInfo::machineHostName().toLocal8Bit() + "\n");
        bait.close();
        QProcessEnvironment env = appEnvironment(x);
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        PtyPair pty;
        QProcess app;
        startApp(app, x, pty.path(), env);
        QVERIFY2(!x.waitForWindow(kTitle).isEmpty(), "a planted lock kept the tool away");
        QCOMPARE(app.state(), QProcess::Running);
        app.terminate();
        QVERIFY(app.waitForFinished(10000));
    }

    void aSecondStartDuringAReplyWaitEndsPromptly()
    {
        XSession x;
        QVERIFY(x.ok());
        LoopbackPeer silent({"--silent"});
        QProcess app;
        // "Single Transmit and Receive" of five values: 20 s of waiting for replies. The
        // waits are the runner's, not the window's: more copies than the running one's socket
        // backlog are all heard and end well before that.
        QVERIFY(!startWaitingRun(x, app, silent, QStringLiteral("1 2 3 4 5")).isEmpty());
        std::vector<std::unique_ptr<QProcess>> copies;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 20; ++i) {
            copies.push_back(std::make_unique<QProcess>());
            startApp(*copies.back(), x, "/dev/orvane-second-copy-must-not-open-this");
        }
        for (auto &c : copies) {
            QVERIFY(c->waitForFinished(20000));
            QCOMPARE(c->exitCode(), 0);
        }
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        app.kill();
        app.waitForFinished(5000);
    }

    void theTroubleBoxIsTitledTrouble()
    {
        XSession x;
        QVERIFY(x.ok());
        QProcess app;
        startApp(app, x, "/dev/orvane-absent");
        QVERIFY2(!x.waitForWindow(QStringLiteral("Trouble")).isEmpty(),
                 "no window titled exactly \"Trouble\"");
        app.terminate();
        QVERIFY(app.waitForFinished(10000));
    }

    void aFullRunAgainstTheLoopbackDevice()
    {
        XSession x;
        QVERIFY(x.ok());
        LoopbackPeer peer;
        QVERIFY(peer.ok());
        QProcess app;
        startApp(app, x, peer.path());
        const QString win = x.waitForWindow(kTitle);
        QVERIFY(!win.isEmpty());
        QTest::qWait(300); // past the start-up report timer

        startRun(x, win, app, QStringLiteral("65 66"), QStringLiteral("0"), QStringLiteral("End"));
        QElapsedTimer clock;
        clock.start();
        while (peer.bytesRead() < 200 && clock.elapsed() < 5000)
            QTest::qWait(50);
        if (peer.bytesRead() < 200) {
            QString names;
            x.run(QStringLiteral("sh"),
                  {QStringLiteral("-c"),
                   QStringLiteral("for w in $(xdotool search --onlyvisible --pid %1); do "
                                  "xdotool getwindowname $w; done")
                       .arg(app.processId())},
                  &names);
            QFAIL(qPrintable(QStringLiteral("bytes did not flow back to back: %1; windows: %2")
                                 .arg(QString::fromStdString(peer.figures()), names)));
        }

        // Cycles run back to back, yet a real click on Stop gets through.
        x.click(win, 356, 130);
        QTest::qWait(300);
        const std::string after = peer.figures();
        QTest::qWait(300);
        QCOMPARE(peer.figures(), after); // nothing more went out
        const long n = std::strtol(after.c_str() + 5, nullptr, 10);
        QCOMPARE(QString::fromStdString(after),
                 QStringLiteral("read=%1 echoed=%1 dropped=0 flooded=0").arg(n));

        QCOMPARE(x.run(QStringLiteral(ORVANE_XCLOSE_BINARY), {kTitle}), 0);
        QVERIFY(app.waitForFinished(10000));
        QCOMPARE(app.exitCode(), 0);
    }

    void tenSimultaneousStartsGiveOneWindow()
    {
        XSession x;
        QVERIFY(x.ok());
        PtyPair pty;
        std::vector<std::unique_ptr<QProcess>> copies;
        for (int i = 0; i < 10; ++i) {
            copies.push_back(std::make_unique<QProcess>());
            startApp(*copies.back(), x, pty.path());
        }
        int exited = 0;
        QProcess *survivor = nullptr;
        QElapsedTimer clock;
        clock.start();
        while (exited < 9 && clock.elapsed() < 20000) {
            exited = 0;
            for (auto &c : copies) {
                c->waitForFinished(10);
                if (c->state() == QProcess::NotRunning) {
                    QCOMPARE(c->exitStatus(), QProcess::NormalExit);
                    QCOMPARE(c->exitCode(), 0);
                    ++exited;
                } else {
                    survivor = c.get();
                }
            }
        }
        QCOMPARE(exited, 9);
        QVERIFY(!x.waitForWindow(kTitle).isEmpty());
        QCOMPARE(x.countWindows(kTitle), 1);
        QVERIFY(holds(survivor->processId(), pty.path()));
        QCOMPARE(x.run(QStringLiteral(ORVANE_XCLOSE_BINARY), {kTitle}), 0);
        QVERIFY(survivor->waitForFinished(10000));
        QCOMPARE(survivor->exitCode(), 0);
    }

    void aForeignWindowWithTheSameTitleDoesNotStopTheStart()
    {
        XSession x;
        QVERIFY(x.ok());
        QProcess foreign;
        foreign.setProcessEnvironment(x.environment());
        foreign.start(QStringLiteral("xmessage"),
                      {QStringLiteral("-title"), kTitle, QStringLiteral("another program")});
        QVERIFY(!x.waitForWindow(kTitle).isEmpty());

        PtyPair pty;
        QProcess app;
        startApp(app, x, pty.path());
        QElapsedTimer clock;
        clock.start();
        while (x.countWindows(kTitle) < 2 && clock.elapsed() < 10000)
            QTest::qWait(50);
        QCOMPARE(x.countWindows(kTitle), 2);
        QCOMPARE(app.state(), QProcess::Running);
        app.terminate();
        app.waitForFinished(5000);
        foreign.kill();
        foreign.waitForFinished(5000);
    }

    // --help, --version and --list-ports need no display; a bad option opens nothing.
    void theCommandLineWithoutADisplay_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out"); // a line the standard output must hold
        QTest::addColumn<QString>("err"); // a line the standard error must hold
        QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0
                              << QStringLiteral("  --com1 <DEVICE>  Let Com1 stand for DEVICE.")
                              << QString();
        QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0
                                 << QStringLiteral("orvane-rs232c 2.0.0") << QString();
        QTest::newRow("list ports")
            << QStringList{QStringLiteral("--list-ports"), QStringLiteral("--com2"),
                           QStringLiteral("/dev/pts/77")}
            << 0 << QStringLiteral("Com2\t/dev/pts/77\t(command line)") << QString();
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--bogus")} << 64 << QString()
                                        << QStringLiteral("orvane-rs232c: Unknown option 'bogus'.");
        QTest::newRow("missing device")
            << QStringList{QStringLiteral("--com3")} << 64 << QString()
            << QStringLiteral("orvane-rs232c: Missing value after '--com3'.");
        QTest::newRow("no display for the window")
            << QStringList{QStringLiteral("--com1"), QStringLiteral("/dev/orvane-absent")} << 1
            << QString()
            << QStringLiteral("orvane-rs232c: no graphical session here (DISPLAY is not set). "
                              "Start it from a terminal of your desktop; --help and "
                              "--list-ports work without one.");
    }
    void theCommandLineWithoutADisplay()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        if (args.contains(QStringLiteral("--list-ports")) && ::geteuid() != 0)
            QSKIP("looking for ports needs ptys bound over /dev/ttyS*, which needs root");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "ORVANE_COM1",
                              "ORVANE_COM2", "ORVANE_COM3", "ORVANE_COM4"})
            env.remove(QString::fromLatin1(v));
        QTemporaryDir config;
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        QProcess p;
        p.setProcessEnvironment(env);
        // The search for ports looks at /dev/ttyS*: ptys stand in for them (the real
        // /dev/ttyS0 is the machine's console). Nothing else here looks for ports.
        if (args.contains(QStringLiteral("--list-ports")))
            p.start(QStringLiteral(ORVANE_FAKE_UARTS_BINARY),
                    QStringList{QStringLiteral(ORVANE_APP_BINARY)} + args);
        else
            p.start(QStringLiteral(ORVANE_APP_BINARY), args);
        QVERIFY(p.waitForFinished(10000));
        if (p.exitCode() == 125 && args.contains(QStringLiteral("--list-ports")))
            QSKIP("no private mount namespace here (a chroot allows none): the search for ports "
                  "is not tried with the machine's own /dev/ttyS*");
        QCOMPARE(p.exitCode(), exitCode);
        const QString stdOut = QString::fromLocal8Bit(p.readAllStandardOutput());
        const QString stdErr = QString::fromLocal8Bit(p.readAllStandardError());
        // Lines compared with their runs of blanks folded: the help's columns move as options
        // are added.
        const auto folded = [](const QString &text) {
            QStringList lines;
            for (const QString &l : text.split(u'\n'))
                lines << l.simplified();
            return lines;
        };
        if (!out.isEmpty())
            QVERIFY2(folded(stdOut).contains(out.simplified()), qPrintable(stdOut));
        if (!err.isEmpty())
            QVERIFY2(stdErr.split(u'\n').contains(err), qPrintable(stdErr));
    }

    void theComOptionAndTheConfigurationFileChooseThePort_data()
    {
        QTest::addColumn<bool>("viaFile");
        QTest::newRow("--com1") << false;
        QTest::newRow("ports.conf") << true;
    }
    void theComOptionAndTheConfigurationFileChooseThePort()
    {
        QFETCH(bool, viaFile);
        XSession x;
        QVERIFY(x.ok());
        PtyPair pty;
        QTemporaryDir config;
        QProcessEnvironment env = appEnvironment(x);
        env.remove(QStringLiteral("ORVANE_COM1"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        QStringList args;
        if (viaFile) {
            QVERIFY(QDir().mkpath(config.path() + QStringLiteral("/orvane-rs232c")));
            QFile conf(config.path() + QStringLiteral("/orvane-rs232c/ports.conf"));
            QVERIFY(conf.open(QIODevice::WriteOnly));
            conf.write("[General]\nCom1=" + QByteArray::fromStdString(pty.path()) + "\n");
            conf.close();
        } else {
            args = {QStringLiteral("--com1"), QString::fromStdString(pty.path())};
        }
        QProcess app;
        startApp(app, x, {}, env, args);
        QVERIFY(!x.waitForWindow(kTitle).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(holds(app.processId(), pty.path()), 5000);

        // A second start with its own --com1 raises the first and says it changed nothing.
        QProcess second;
        second.setProcessChannelMode(QProcess::SeparateChannels);
        startApp(second, x, {}, env,
                 {QStringLiteral("--com1"), QStringLiteral("/dev/orvane-second-copy")});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(QString::fromLocal8Bit(second.readAllStandardError()).contains(u"not applied"));
        QVERIFY(holds(app.processId(), pty.path()));
        app.terminate();
        QVERIFY(app.waitForFinished(10000));
    }

    void theConsoleIsRefusedUntouched()
    {
        XSession x;
        QVERIFY(x.ok());
        QProcess app;
        startApp(app, x, {}, {}, {QStringLiteral("--com1"), QStringLiteral("/dev/console")});
        QVERIFY(!x.waitForWindow(QStringLiteral("Trouble")).isEmpty());
        QVERIFY(!holds(app.processId(), "/dev/console"));
        app.terminate();
        QVERIFY(app.waitForFinished(10000));
    }

    // While a cycle waits for replies, the window is drawn and answers the window manager,
    // and input is judged by the controls as they were shown then.
    void aliveAndHonestDuringAWait()
    {
        XSession x;
        QVERIFY(x.ok());
        LoopbackPeer slow({"--delay", "1500"});
        QProcess app;
        // "Single Transmit and Receive" of two values: 3 s in one cycle.
        const QString win = startWaitingRun(x, app, slow, QStringLiteral("7 8"));
        QVERIFY(!win.isEmpty());
        const auto probe = [&](const QString &what, QString *out) {
            return x.run(QStringLiteral(ORVANE_XPROBE_BINARY), {what, win, QStringLiteral("1000")},
                         out);
        };
        QString answer;
        QTest::qWait(200);
        QVERIFY2(probe(QStringLiteral("ping"), &answer) == 0, qPrintable(answer));
        QVERIFY2(answer.toDouble() < 1000.0, qPrintable(answer));
        QVERIFY2(probe(QStringLiteral("cover"), &answer) == 0,
                 qPrintable(QStringLiteral("magenta pixels left: ") + answer));
        x.click(win, 276, 130); // Start, greyed while the run goes on
        QTRY_COMPARE_WITH_TIMEOUT(slow.bytesRead(), 2L, 5000);
        QTest::qWait(2500); // the run is over; the click must not have started another
        QCOMPARE(slow.bytesRead(), 2L);

        // Esc stops a continuous run in the middle of its reply wait.
        startRun(x, win, app, QStringLiteral("9"), QStringLiteral("0"), QStringLiteral("End"));
        QTRY_VERIFY_WITH_TIMEOUT(slow.bytesRead() >= 3, 5000);
        x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
        QTest::qWait(2500); // past the 1.5 s reply the stopped wait would have got
        QCOMPARE(slow.bytesRead(), 3L);
        app.terminate();
        QVERIFY(app.waitForFinished(10000));
    }

    // Ten values against a silent device (40 s of waits): Esc after 1 s ends the run at once,
    // no box appears for the wait it cut short, and the window takes the next Start.
    void escDuringASilentRunIsAtOnce()
    {
        XSession x;
        QVERIFY(x.ok());
        LoopbackPeer silent({"--silent"});
        QProcess app;
        const QString win = startWaitingRun(x, app, silent, QStringLiteral("1 2 3 4 5 6 7 8 9 10"));
        QVERIFY(!win.isEmpty());
        QTest::qWait(1000);
        x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
        x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("F5")});
        // The new run's first byte goes out within the first cycle's 50 ms delay.
        QTRY_COMPARE_WITH_TIMEOUT(silent.bytesRead(), 2L, 1000);
        x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
        QTest::qWait(1000);
        QCOMPARE(x.countWindows(QStringLiteral("Trouble")), 0);
        QCOMPARE(silent.bytesRead(), 2L);
        QCOMPARE(x.run(QStringLiteral(ORVANE_XCLOSE_BINARY), {kTitle}), 0);
        QVERIFY(app.waitForFinished(10000));
        QCOMPARE(app.exitCode(), 0);
    }

    // A close request or a signal during a wait ends the program promptly, port closed.
    void quittingDuringAWaitIsPrompt_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("window manager close") << QStringLiteral("close");
        QTest::newRow("SIGTERM") << QStringLiteral("TERM");
        QTest::newRow("SIGHUP") << QStringLiteral("HUP");
    }
    void quittingDuringAWaitIsPrompt()
    {
        QFETCH(QString, how);
        XSession x;
        QVERIFY(x.ok());
        LoopbackPeer silent({"--silent"});
        QProcess app;
        QVERIFY(!startWaitingRun(x, app, silent, QStringLiteral("1 2 3")).isEmpty());
        QTest::qWait(500); // well inside the first 4 s wait
        QElapsedTimer clock;
        clock.start();
        if (how == u"close")
            QCOMPARE(x.run(QStringLiteral(ORVANE_XCLOSE_BINARY), {kTitle}), 0);
        else
            ::kill(static_cast<pid_t>(app.processId()), how == u"TERM" ? SIGTERM : SIGHUP);
        QVERIFY(app.waitForFinished(10000));
        // Half a second is the goal; a fault would wait out the cycle (over 3 s here).
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(),
                 how == u"close" ? 0 : InterruptedExitCode(how == u"TERM" ? SIGTERM : SIGHUP));
        QCOMPARE(exclusiveFlag(silent.path()), 0);
        QCOMPARE(silent.bytesRead(), 1L); // nothing more was sent on the way out
    }
};

QTEST_GUILESS_MAIN(DesktopTest)
#include "test_desktop.moc"
