// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// The tool on real kernel drivers: a QEMU guest with a 16550 UART (the 8250 driver, ttyS1)
// and an FTDI USB adapter (ftdi_sio, ttyUSB0), booting Debian's own kernel with this
// machine's root read-only, so it runs the binaries just built. The guest boots once; a script
// runs every case there, and each table below reads its rows out of the guest's console.
// Their far ends are Unix sockets here, where the test echoes every byte back.

#include "tests/pty_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The guest's own devices: its second UART (its first, ttyS0, is its console) and the USB
// adapter. They are named only in the guest's script and in what the guest prints; nothing on
// this machine opens them.
const QString kGuestUart = u"/dev/ttyS1"_s;
const QString kGuestUsb = u"/dev/ttyUSB0"_s;

// A connected socket to the Unix socket `path`, tried every 20 ms while `giveUp` says no; -1
// when it gave up.
template<typename GiveUp>
int connectUnix(const QString &path, GiveUp giveUp)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(addr.sun_path, name.constData(),
                std::min(sizeof addr.sun_path - 1, static_cast<std::size_t>(name.size())));
    while (!giveUp()) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0)
            return fd;
        ::close(fd);
        ::usleep(20000);
    }
    return -1;
}

// What the test does at the far end of a guest's line.
struct FarEnd
{
    std::atomic<bool> quiet{false}; // takes bytes, answers none
    std::atomic<bool> away{false}; // not connected: for the USB adapter, pulled out
    std::atomic<long> bytesIn{0}; // what came from the guest
};

// Connects to the Unix socket `path` (QEMU's end of a guest's serial line) once it exists, and
// sends back every byte that comes, until `stop`. The USB adapter is plugged in only while
// its socket has a client: while `far.away`, the connection is closed.
void echoOn(const QString &path, const std::atomic<bool> &stop, FarEnd &far)
{
    while (!stop) {
        while (far.away && !stop)
            ::usleep(10000);
        const int fd = connectUnix(path, [&] { return stop || far.away; });
        while (fd >= 0 && !stop && !far.away) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buf[512];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            far.bytesIn += n;
            if (!far.quiet)
                (void)!::write(fd, buf, static_cast<std::size_t>(n));
        }
        if (fd >= 0)
            ::close(fd);
    }
}

// QEMU's machine protocol on a Unix socket: capabilities agreed once, then one command at a
// time, each answered before the next. Bounded: every wait ends within `ms`.
class Qmp
{
public:
    bool connect(const QString &path, int ms)
    {
        QElapsedTimer t;
        t.start();
        m_fd = connectUnix(path, [&] { return t.elapsed() >= ms; });
        return m_fd >= 0 && greeted(ms) && command(R"({"execute":"qmp_capabilities"})", ms);
    }
    ~Qmp()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Sends one command; true once it is answered with "return". Events that come before the
    // answer are skipped; an "error" answer is kept in lastError().
    bool command(const QByteArray &json, int ms)
    {
        const QByteArray line = json + '\n';
        if (::write(m_fd, line.constData(), static_cast<std::size_t>(line.size())) != line.size())
            return false;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            const QByteArray answer = nextLine(ms - static_cast<int>(t.elapsed()));
            if (answer.contains("\"return\""))
                return true;
            if (answer.contains("\"error\"")) {
                m_error = QString::fromUtf8(answer);
                return false;
            }
        }
        m_error = u"no answer"_s;
        return false;
    }
    const QString &lastError() const { return m_error; }

private:
    // The next whole line the server sent, or empty after `ms`.
    QByteArray nextLine(int ms)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            if (const qsizetype nl = m_in.indexOf('\n'); nl >= 0) {
                const QByteArray line = m_in.left(nl);
                m_in.remove(0, nl + 1);
                return line;
            }
            if (t.elapsed() >= ms)
                return {};
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buf[1024];
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0)
                return {};
            m_in.append(buf, n);
        }
    }
    bool greeted(int ms) { return nextLine(ms).contains("\"QMP\""); }
    QString m_error;
    int m_fd = -1;
    QByteArray m_in;
};

// One case of the guest's script: its name and the tool's command line after the binary.
struct GuestCase
{
    QString name;
    QString args;
};

// Every case the tables below ask for, run in the guest in this order.
QList<GuestCase> guestCases()
{
    QList<GuestCase> cases;
    const QString run = u"--headless --mode single-receive --bytes \"1 2 3\" --expect echo"_s;
    for (const auto &[driver, device] :
         {std::pair{u"8250"_s, kGuestUart}, std::pair{u"ftdi_sio"_s, kGuestUsb}}) {
        for (const int rate : {9600, 115200, 230400, 250000, 4000000})
            cases << GuestCase{u"rate %1 %2"_s.arg(driver).arg(rate),
                               u"%1 --device %2 --rate %3"_s.arg(run, device).arg(rate)};
        for (const QString &framing : {u"7E1"_s, u"8E1"_s, u"8O2"_s, u"5N1"_s, u"8M1"_s, u"8S1"_s})
            cases << GuestCase{
                u"framing %1 %2"_s.arg(driver, framing),
                u"%1 --device %2 --rate 9600 --framing %3"_s.arg(run, device, framing)};
        cases << GuestCase{u"lines %1"_s.arg(driver),
                           u"--headless --check-lines --wiring none --device %1"_s.arg(device)};
    }
    cases << GuestCase{u"list ports"_s, u"--list-ports"_s};
    return cases;
}

// Cases that need the host in the middle: the guest asks (a line "@@ host WHAT N" on its
// console: quiet or loud for the UART's echo, a BREAK into it) and waits for the file ack-N
// that says it was done. It lists the folder rather than looking for the name: 9p keeps a
// name it once did not find as absent.
QString hostCases(const QString &work, const QString &tool)
{
    return uR"sh(
ask() { echo "@@ host $1 $2"; i=0; while ! ls %1 | grep -qx "ack-$2" && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; }
# The line as the driver has it while a run holds it, read by stty beside the tool.
inpck() {
  echo "@@ case inpck $1 $3"
  %2 --headless --device $2 --rate 9600 --framing $3 --mode continuous-receive --bytes "1 2 3" --pause 0 --for 2s >/tmp/out 2>&1 &
  pid=$!
  sleep 1
  stty -F $2 -a | tr ' ;' '\n\n' | grep -E -x -- '-?(inpck|parmrk|parenb|ignpar)' | sort | tr '\n' ' '
  echo
  wait $pid
  code=$?
  cat /tmp/out
  echo "@@ exit $code"
}
for f in 8N1 8E1 7O1; do inpck 8250 %3 $f; inpck ftdi_sio %4 $f; done
echo '@@ case break 8250'
ask quiet 1
%2 --headless --device %3 --rate 9600 --mode single-receive --bytes 85 --expect echo >/tmp/out 2>&1 &
pid=$!
sleep 1
ask break 2
wait $pid
code=$?
cat /tmp/out
ask loud 3
echo "@@ exit $code"
for mode in single single-receive continuous continuous-receive; do
  echo "@@ case unplug $mode"
  %2 --headless --device %4 --rate 115200 --mode $mode --pattern prbs15 --count 1000000 --pause 0 >/tmp/out 2>&1 &
  pid=$!
  sleep 0.5
  ask unplug u$mode
  before=$(date +%s%N)
  ( sleep 5; kill -9 $pid 2>/dev/null ) &
  watchdog=$!
  wait $pid
  code=$?
  echo "ended after $(( ($(date +%s%N) - before) / 1000000 )) ms"
  kill $watchdog 2>/dev/null
  cat /tmp/out
  ls /run/lock/ | grep -c ttyUSB0 | sed 's/^/lock files left: /'
  i=0; while [ -e %4 ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done
  %2 --list-ports | grep -c ORVANE01 | sed 's/^/listed while out: /'
  ask replug r$mode
  i=0; while [ ! -e %4 ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done
  ls %4 >/dev/null 2>&1 && echo "back as ttyUSB0"
  udevadm settle -t 10
  %2 --list-ports | grep -c "%4.*/dev/serial/by-id/.*ORVANE01" | sed 's/^/listed when back: /'
  echo "@@ exit $code"
done
back() { i=0; while [ ! -e %4 ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done; udevadm settle -t 10; }
# exec: $! is then the tool itself, whose descriptors and CPU are looked at.
run() { exec %2 --headless --device %4 --rate 115200 --mode continuous-receive --bytes "1 2 3" --pause 0 --expect echo "$@"; }
events() { grep -E '"summary"|"event":"line' /tmp/trace | grep -v '"event":"missing"'; }
echo '@@ case comeback twice'
run --for 9s --on-unplug wait --json --trace >/tmp/trace 2>/tmp/err &
pid=$!
sleep 1.5
ask unplug c1
sleep 2
ask replug c2
sleep 1.5
ask unplug c3
sleep 0.5
cpu0=$(awk '{print $14+$15}' /proc/$pid/stat)
sleep 1.5
cpu1=$(awk '{print $14+$15}' /proc/$pid/stat)
ask replug c4
wait $pid
code=$?
echo "cpu ticks while waiting 1.5 s: $((cpu1 - cpu0))"
events
cat /tmp/err
echo "@@ exit $code"
echo '@@ case comeback renamed'
run --for 7s --on-unplug wait --json --trace >/tmp/trace 2>/tmp/err &
pid=$!
sleep 1
sleep 60 <%4 &
holder=$!
i=0; while ! ls -l /proc/$holder/fd 2>/dev/null | grep -q ' -> /dev/ttyUSB0$' && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done
ask unplug d1
sleep 1.5
ask replug d2
i=0; while ! ls -l /proc/$pid/fd 2>/dev/null | grep -q ' -> /dev/ttyUSB1$' && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done
ls -l /proc/$pid/fd | grep -c ' -> /dev/ttyUSB1$' | sed 's/^/holding ttyUSB1: /'
wait $pid
code=$?
kill $holder
events
cat /tmp/err
ask unplug d3
ask replug d4
back
echo "@@ exit $code"
echo '@@ case comeback other'
run --for 30s --on-unplug wait=5s >/tmp/out 2>&1 &
pid=$!
sleep 1
ask unplug e1
ask plug-other e2
i=0; while ! ls /dev/serial/by-id/ | grep -q ORVANE02 && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done
ls -l /dev/serial/by-id/ | grep ORVANE02 | sed 's/.*-> ..\/..\//other adapter as /'
wait $pid
code=$?
cat /tmp/out
ask unplug-other e3
ask replug e4
back
echo "@@ exit $code"
echo '@@ case comeback never'
run --for 30s --on-unplug wait=1s >/tmp/out 2>&1 &
pid=$!
sleep 1
ask unplug f1
wait $pid
code=$?
cat /tmp/out
ask replug f2
back
echo "@@ exit $code"
)sh"_s.arg(work, tool, kGuestUart, kGuestUsb);
}

// The window, on an X server of the guest's own (the guest has no network, and a Unix socket
// does not cross 9p, so the host's display is out of reach): the real window's cases, then the
// program itself started as a user would, holding the adapter until it is closed.
// --low-latency on ftdi_sio: the flag is set for the run and put back after it.
QString lowLatencyCases(const QString &tool)
{
    return uR"sh(
echo '@@ case low latency'
%3 %2
%1 --headless --device %2 --low-latency --mode continuous-receive --bytes "1 2 3" --pause 0 --for 2s >/tmp/out 2>&1 &
pid=$!
sleep 1
%3 %2
wait $pid
code=$?
%3 %2
cat /tmp/out
echo "@@ exit $code"
)sh"_s.arg(tool, kGuestUsb, QStringLiteral(ORVANE_LOW_LATENCY_PROBE));
}

QString windowCases(const QString &work, const QString &tool)
{
    return uR"sh(
Xvfb :5 -nolisten tcp -screen 0 1024x768x24 >/dev/null 2>&1 &
xserver=$!
i=0; while [ ! -e /tmp/.X11-unix/X5 ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done
export DISPLAY=:5
echo '@@ case window'
ORVANE_RIG_WORK=%1 %2 2>&1
echo "@@ exit $?"
echo '@@ case program window'
ORVANE_COM1=%4 %3 &
pid=$!
i=0; while ! ls -l /proc/$pid/fd 2>/dev/null | grep -q ' -> /dev/ttyUSB0$' && [ $i -lt 300 ]; do sleep 0.05; i=$((i+1)); done
timeout 20 xdotool search --sync --onlyvisible --name '^Orvane_RS-232C$' >/dev/null && echo "window shown"
ls -l /proc/$pid/fd | grep -c ' -> /dev/ttyUSB0$' | sed 's/^/holding ttyUSB0: /'
ls /run/lock/ | grep -c ttyUSB0 | sed 's/^/lock files: /'
%5 Orvane_RS-232C
( sleep 10; kill -9 $pid 2>/dev/null ) &
watchdog=$!
wait $pid
code=$?
kill $watchdog 2>/dev/null
ls /run/lock/ | grep -c ttyUSB0 | sed 's/^/lock files left: /'
echo "@@ exit $code"
kill $xserver
)sh"_s.arg(work, QStringLiteral(ORVANE_GUEST_WINDOW_BINARY), tool, kGuestUsb,
           QStringLiteral(ORVANE_XCLOSE_BINARY));
}

// The summary of a run out of the JSON lines in `output`.
QJsonObject summaryIn(const QString &output)
{
    for (const QString &line : output.split(u'\n')) {
        if (line.startsWith(u"{\"summary\""_s))
            return QJsonDocument::fromJson(line.toUtf8()).object()[u"summary"_s].toObject();
    }
    return {};
}

} // namespace

class RealDriversTest : public QObject
{
    Q_OBJECT

    // What each case printed (standard output and error) and its exit code.
    struct Result
    {
        QString output;
        int exitCode = -1;
    };
    QHash<QString, Result> m_results;
    long m_otherAdapterBytes = -1; // what reached the second adapter, from any case
    QString m_skip;

    Result result(const QString &name)
    {
        if (!m_results.contains(name))
            QTest::qFail(qPrintable(u"the guest did not run '%1'"_s.arg(name)), __FILE__, __LINE__);
        return m_results.value(name);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QElapsedTimer stage;
        stage.start();
        const QString qemu = QStandardPaths::findExecutable(u"qemu-system-x86_64"_s);
        QVERIFY2(!qemu.isEmpty(),
                 "qemu-system-x86_64 is missing (./test installs qemu-system-x86)");
        // The guest's kernel and initramfs, kept in the build tree between runs.
        const QString guest = QStringLiteral(ORVANE_RIG_GUEST_DIR);
        QProcess make;
        make.setProcessChannelMode(QProcess::ForwardedChannels);
        make.start(QStringLiteral(ORVANE_RIG_MAKE_GUEST), {guest});
        QVERIFY(make.waitForFinished(300000));
        QCOMPARE(make.exitCode(), 0);

        // The script and the sockets live in the build tree: the guest sees it, not /tmp.
        const QString work = QStringLiteral(ORVANE_RIG_GUEST_DIR) + u"/run"_s;
        QDir(work).removeRecursively();
        QVERIFY(QDir().mkpath(work));
        // udev as a desktop has it: the devices there at boot announced once more, its
        // names made; the tool's port list and monitoring then see what they would there.
        QString script
            = u"cd /tmp\n"
              "export HOME=/root ORVANE_COM1=/nonexistent ORVANE_COM2=/nonexistent "
              "ORVANE_COM3=/nonexistent ORVANE_COM4=/nonexistent\n"
              "tar -C %1/udev --exclude=./version -cf - . | "
              "tar -C / --keep-directory-symlink -xf -\n"
              "export SYSTEMD_IGNORE_CHROOT=1\n"
              "/lib/systemd/systemd-udevd --daemon\n"
              "udevadm trigger --action=add --subsystem-match=tty\n"
              "udevadm settle -t 30\n"
              "echo \"orvane-guest: udev settled at $(cut -d' ' -f1 /proc/uptime) s\"\n"_s.arg(
                  guest);
        for (const GuestCase &c : guestCases())
            script += u"echo '@@ case %1'\n%2 %3 2>&1\necho \"@@ exit $?\"\n"_s.arg(
                c.name, QStringLiteral(ORVANE_APP_BINARY), c.args);
        script += hostCases(work, QStringLiteral(ORVANE_APP_BINARY));
        script += lowLatencyCases(QStringLiteral(ORVANE_APP_BINARY));
        script += windowCases(work, QStringLiteral(ORVANE_APP_BINARY));
        QFile scriptFile(work + u"/cases.sh"_s);
        QVERIFY(scriptFile.open(QIODevice::WriteOnly));
        scriptFile.write(script.toUtf8());
        scriptFile.close();

        const QString console = work + u"/console.log"_s;
        QProcess vm;
        vm.setProcessChannelMode(QProcess::MergedChannels);
        // The guest ends with this test however it ends, also killed by a time-out.
        vm.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        vm.start(
            qemu,
            {u"-nodefaults"_s, u"-no-user-config"_s, u"-nic"_s, u"none"_s, u"-display"_s, u"none"_s,
             u"-accel"_s, u"tcg"_s, u"-M"_s, u"pc"_s, u"-smp"_s, u"1"_s, u"-m"_s, u"256"_s,
             u"-no-reboot"_s, u"-kernel"_s, guest + u"/vmlinuz"_s, u"-initrd"_s,
             guest + u"/initramfs.gz"_s, u"-append"_s,
             u"console=ttyS0 quiet panic=-1 orvane.script="_s + work + u"/cases.sh"_s, u"-serial"_s,
             u"file:"_s + console, u"-chardev"_s,
             u"socket,path=%1/s1,server=on,wait=off,id=s1"_s.arg(work), u"-serial"_s,
             u"chardev:s1"_s, u"-device"_s, u"qemu-xhci,id=xhci"_s, u"-chardev"_s,
             u"socket,path=%1/u0,server=on,wait=off,id=u0"_s.arg(work), u"-device"_s,
             u"usb-serial,id=ftdi0,bus=xhci.0,chardev=u0,serial=ORVANE01"_s,
             // A second adapter of the same make, plugged in only when a case asks.
             u"-chardev"_s, u"socket,path=%1/u1,server=on,wait=off,id=u1"_s.arg(work), u"-device"_s,
             u"usb-serial,id=ftdi1,bus=xhci.0,chardev=u1,serial=ORVANE02"_s, u"-qmp"_s,
             u"unix:%1/qmp,server=on,wait=off"_s.arg(work), u"-virtfs"_s,
             u"local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap"_s});
        QVERIFY2(vm.waitForStarted(10000), qPrintable(vm.errorString()));
        std::atomic<bool> stop{false};
        FarEnd uartEnd, usbEnd, otherEnd;
        otherEnd.away = true;
        std::thread uart([&] { echoOn(work + u"/s1"_s, stop, uartEnd); });
        std::thread usb([&] { echoOn(work + u"/u0"_s, stop, usbEnd); });
        std::thread other([&] { echoOn(work + u"/u1"_s, stop, otherEnd); });
        Qmp qmp;
        QVERIFY2(qmp.connect(work + u"/qmp"_s, 10000), "QEMU's QMP socket did not answer");
        // The whole script, boot included, within four minutes even on a busy machine; the
        // guest's requests are read off its console as they come.
        QElapsedTimer clock;
        clock.start();
        QFile watched(console);
        QByteArray pending;
        QStringList failedActions;
        bool ended = false;
        while (!(ended = vm.waitForFinished(20)) && clock.elapsed() < 240000) {
            if (!watched.isOpen() && !watched.open(QIODevice::ReadOnly))
                continue;
            pending += watched.readAll();
            qsizetype nl;
            while ((nl = pending.indexOf('\n')) >= 0) {
                const QString line = QString::fromUtf8(pending.left(nl)).trimmed();
                pending.remove(0, nl + 1);
                if (!line.startsWith(u"@@ host "_s))
                    continue;
                const QStringList words = line.mid(8).split(u' ');
                const QString what = words.value(0);
                bool done = true;
                if (what == u"quiet") {
                    uartEnd.quiet = true;
                } else if (what == u"loud") {
                    uartEnd.quiet = false;
                } else if (what == u"break") {
                    done = qmp.command(
                        R"({"execute":"chardev-send-break","arguments":{"id":"s1"}})", 5000);
                } else if (what == u"unplug") {
                    usbEnd.away = true; // QEMU unplugs the adapter when its socket closes
                } else if (what == u"replug") {
                    usbEnd.away = false;
                } else if (what == u"plug-other") {
                    otherEnd.away = false;
                } else if (what == u"unplug-other") {
                    otherEnd.away = true;
                }
                if (!done)
                    failedActions << line + u": "_s + qmp.lastError();
                QFile ack(work + u"/ack-"_s + words.value(1));
                (void)ack.open(QIODevice::WriteOnly);
            }
        }
        if (!ended) {
            vm.kill();
            vm.waitForFinished(5000);
        }
        stop = true;
        uart.join();
        usb.join();
        other.join();
        m_otherAdapterBytes = otherEnd.bytesIn;
        QVERIFY2(failedActions.isEmpty(), qPrintable(failedActions.join(u"; ")));

        QFile log(console);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        QVERIFY2(ended, qPrintable(text.right(2000)));
        QString name;
        Result current;
        for (const QString &line : text.split(u'\n')) {
            const QString l = line.trimmed();
            if (l.startsWith(u"@@ case "_s)) {
                name = l.mid(8);
                current = {};
            } else if (l.startsWith(u"@@ exit "_s) && !name.isEmpty()) {
                current.exitCode = l.mid(8).toInt();
                m_results.insert(name, current);
                name.clear();
            } else if (!name.isEmpty()) {
                current.output += l + u'\n';
            }
        }
        QVERIFY2(text.contains(u"orvane-guest: script ended with 0"_s),
                 qPrintable(text.right(2000)));
        qInfo("real-driver stage: guest booted, %lld cases run in %lld ms",
              static_cast<long long>(m_results.size()), static_cast<long long>(stage.elapsed()));
    }

    // A rate the driver takes is run at; one it does not take is refused, naming what the
    // line stayed at (the 8250 keeps the line's previous rate, here the 9600 it was found at,
    // without an error; ftdi_sio takes any rate to 3000000 and reads 9600 back for 4000000).
    void rates_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        for (const int rate : {9600, 115200})
            for (const QString &driver : {u"8250"_s, u"ftdi_sio"_s})
                QTest::addRow("%s %d taken", qPrintable(driver), rate)
                    << driver << rate << 0 << u"line %1 8N1"_s.arg(rate);
        for (const int rate : {230400, 250000, 4000000})
            QTest::addRow("8250 %d refused", rate)
                << u"8250"_s << rate << 2
                << u"The driver of %1 set 9600 bits/s instead of %2"_s.arg(kGuestUart).arg(rate);
        for (const int rate : {230400, 250000})
            QTest::addRow("ftdi_sio %d taken", rate)
                << u"ftdi_sio"_s << rate << 0 << u"line %1 8N1"_s.arg(rate);
        QTest::addRow("ftdi_sio 4000000 refused")
            << u"ftdi_sio"_s << 4000000 << 2
            << u"The driver of %1 set 9600 bits/s instead of 4000000"_s.arg(kGuestUsb);
    }
    void rates()
    {
        QFETCH(QString, driver);
        QFETCH(int, rate);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        const Result r = result(u"rate %1 %2"_s.arg(driver).arg(rate));
        QVERIFY2(r.output.contains(said), qPrintable(r.output));
        QCOMPARE(r.exitCode, exitCode);
        if (exitCode == 0) {
            QVERIFY2(r.output.contains(u"replies 3"_s), qPrintable(r.output));
            // The summary names what the figures came from.
            QVERIFY2(r.output.contains(driver == u"8250"_s
                                           ? u"adapter 16550A (8250)\n"_s
                                           : u"adapter QEMU USB SERIAL (ftdi_sio)\n"_s),
                     qPrintable(r.output));
        }
    }

    // The port list names each port's driver and chip, and what the driver cannot report;
    // QEMU's FTDI has a latency timer of 0, so nothing is said of one.
    void thePortListNamesTheDrivers()
    {
        const Result r = result(u"list ports"_s);
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.output.contains(u"16550A (8250): reports parity and framing errors only with "
                                   "input parity checking on"_s),
                 qPrintable(r.output));
        QVERIFY2(r.output.contains(u"QEMU USB SERIAL (ftdi_sio)\n"_s), qPrintable(r.output));
    }

    // Framings a pty refuses are applied by both drivers and read back as asked; the bytes
    // come back judged, and both drivers give their error counters (TIOCGICOUNT).
    void framing_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("framing");
        for (const QString &driver : {u"8250"_s, u"ftdi_sio"_s})
            for (const QString &framing :
                 {u"7E1"_s, u"8E1"_s, u"8O2"_s, u"5N1"_s, u"8M1"_s, u"8S1"_s})
                QTest::addRow("%s %s", qPrintable(driver), qPrintable(framing))
                    << driver << framing;
    }
    void framing()
    {
        QFETCH(QString, driver);
        QFETCH(QString, framing);
        const Result r = result(u"framing %1 %2"_s.arg(driver, framing));
        QVERIFY2(r.output.contains(u"line 9600 %1\n"_s.arg(framing)), qPrintable(r.output));
        QVERIFY2(r.output.contains(u"replies 3"_s), qPrintable(r.output));
        QVERIFY2(r.output.contains(
                     u"line errors: frame 0, parity 0, overrun 0, break 0, buffer overrun 0"_s),
                 qPrintable(r.output));
        QCOMPARE(r.exitCode, 0);
    }

    // Where a driver reports parity and framing errors only with input parity checking on
    // (the 8250, cp210x), the counters above mean something only if the tool turns it on:
    // it does at every framing, with marking, and leaves parity errors unignored; read by
    // stty while the run holds the line.
    void inputParityCheckingIsOnAtEveryFraming_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("framing");
        QTest::addColumn<QString>("flags"); // as stty prints them, sorted
        for (const QString &driver : {u"8250"_s, u"ftdi_sio"_s}) {
            QTest::addRow("%s 8N1", qPrintable(driver))
                << driver << u"8N1"_s << u"-ignpar -parenb inpck parmrk"_s;
            QTest::addRow("%s 8E1", qPrintable(driver))
                << driver << u"8E1"_s << u"-ignpar inpck parenb parmrk"_s;
            QTest::addRow("%s 7O1", qPrintable(driver))
                << driver << u"7O1"_s << u"-ignpar inpck parenb parmrk"_s;
        }
    }
    void inputParityCheckingIsOnAtEveryFraming()
    {
        QFETCH(QString, driver);
        QFETCH(QString, framing);
        QFETCH(QString, flags);
        const Result r = result(u"inpck %1 %2"_s.arg(driver, framing));
        QCOMPARE(r.output.section(u'\n', 0, 0).trimmed(), flags);
        QVERIFY2(r.output.contains(u"line 9600 %1\n"_s.arg(framing)), qPrintable(r.output));
        QCOMPARE(r.exitCode, 0);
    }

    // Both drivers report their input lines (CTS, DSR and DCD on in this rig): never "cannot
    // report its input lines".
    void inputLines_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::newRow("8250") << u"8250"_s;
        QTest::newRow("ftdi_sio") << u"ftdi_sio"_s;
    }
    void inputLines()
    {
        QFETCH(QString, driver);
        const Result r = result(u"lines %1"_s.arg(driver));
        QVERIFY2(!r.output.contains(u"cannot report"_s), qPrintable(r.output));
        for (const char *input : {"CTS", "DSR", "DCD"})
            QVERIFY2(r.output.contains(
                         u"%1 followed nothing (on throughout)"_s.arg(QLatin1String(input))),
                     qPrintable(r.output));
        QCOMPARE(r.exitCode, 0);
    }

    // A BREAK from the far end while the reply is awaited (the 8250 reads it as ff 00 00 with
    // PARMRK) is a damaged reply and one break on the line, never a good 0x00: exit 1.
    void breakIsADamagedReply()
    {
        const Result r = result(u"break 8250"_s);
        QVERIFY2(r.output.contains(u"bytes sent 1, replies 0, missing replies 0"_s),
                 qPrintable(r.output));
        QVERIFY2(r.output.contains(u"damaged replies (parity or framing error, break) 1"_s),
                 qPrintable(r.output));
        QVERIFY2(r.output.contains(u"break 1,"_s), qPrintable(r.output));
        QCOMPARE(r.exitCode, 1);
    }
    // The USB adapter unplugged in the middle of a run (its socket closed here, which QEMU
    // takes for pulling the plug), in every mode: the run ends as a lost line within a
    // second, says so, counts as missing only replies to bytes that went out, leaves no lock
    // file, and the adapter comes back under its name once plugged in again.
    void unplugEndsTheRun_data()
    {
        QTest::addColumn<QString>("mode");
        for (const QString &mode :
             {u"single"_s, u"single-receive"_s, u"continuous"_s, u"continuous-receive"_s})
            QTest::newRow(qPrintable(mode)) << mode;
    }
    void unplugEndsTheRun()
    {
        QFETCH(QString, mode);
        const Result r = result(u"unplug "_s + mode);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.output.contains(u"The device stopped taking bytes (disconnected?)."_s),
                 qPrintable(r.output));
        const qsizetype at = r.output.indexOf(u"ended after "_s);
        QVERIFY(at >= 0);
        const int ms = r.output.mid(at + 12).section(u' ', 0, 0).toInt();
        QVERIFY2(ms < 1000, qPrintable(r.output));
        QVERIFY2(r.output.contains(u"lock files left: 0"_s), qPrintable(r.output));
        QVERIFY2(r.output.contains(u"back as ttyUSB0"_s), qPrintable(r.output));
        // The tool's own port list, from udev: without the adapter while it is out, with it
        // and its stable name once it is back.
        QVERIFY2(r.output.contains(u"listed while out: 0"_s), qPrintable(r.output));
        QVERIFY2(r.output.contains(u"listed when back: 1"_s), qPrintable(r.output));
        const QRegularExpression counts(
            u"bytes sent (\\d+), replies (\\d+), missing replies (\\d+)"_s);
        const QRegularExpressionMatch m = counts.match(r.output);
        QVERIFY2(m.hasMatch(), qPrintable(r.output));
        const long long sent = m.captured(1).toLongLong(), replies = m.captured(2).toLongLong(),
                        missing = m.captured(3).toLongLong();
        QVERIFY(sent > 0);
        QVERIFY2(mode.endsWith(u"receive") ? replies + missing == sent : missing == 0,
                 qPrintable(r.output));
    }

    // --on-unplug wait on the real ftdi_sio: pulled out twice for 2 s, the run goes on each
    // time the adapter is back, counts two gaps of about that long and their bytes, and exits
    // 4; the wait costs no CPU (it sleeps on udev).
    void theRunWaitsForTheAdapter()
    {
        const Result r = result(u"comeback twice"_s);
        QCOMPARE(r.exitCode, 4);
        const QJsonObject s = summaryIn(r.output);
        QCOMPARE(s[u"gaps"_s].toInt(), 2);
        QCOMPARE(s[u"missing"_s].toInt(), 0);
        QCOMPARE(s[u"bytes_lost_in_gaps"_s].toInt(), 2);
        QCOMPARE(s[u"sent"_s].toInt(), s[u"replies"_s].toInt() + 2);
        // Out for 2 s each time; back once QEMU, the driver and udev have it again.
        const double longest = s[u"longest_gap_s"_s].toDouble(),
                     total = s[u"without_line_s"_s].toDouble();
        QVERIFY2(longest >= 2.0 && longest < 4.0, qPrintable(r.output));
        QVERIFY2(total >= 4.0 && total < 8.0, qPrintable(r.output));
        QCOMPARE(r.output.count(u"\"event\":\"line_back\""_s), 2);
        const QString cpu = u"cpu ticks while waiting 1.5 s: "_s;
        const qsizetype at = r.output.indexOf(cpu);
        QVERIFY(at >= 0);
        const int ticks = r.output.mid(at + cpu.size()).section(u'\n', 0, 0).toInt();
        QVERIFY2(ticks <= 3, qPrintable(r.output)); // at most 30 ms of 1.5 s
    }

    // With its old name still held by another program, the adapter comes back as ttyUSB1:
    // the run finds it there, by its serial number, and goes on.
    void theAdapterIsFoundUnderANewName()
    {
        const Result r = result(u"comeback renamed"_s);
        QVERIFY2(r.output.contains(u"holding ttyUSB1: 1"_s), qPrintable(r.output));
        QCOMPARE(r.exitCode, 4);
        QCOMPARE(summaryIn(r.output)[u"gaps"_s].toInt(), 1);
    }

    // Another adapter of the same make plugged in while the run waits takes the old name
    // (ttyUSB0) and is not the device: the run does not take it, and the wait runs out
    // (port trouble, exit 2) with not one byte sent to the other adapter.
    void anotherAdapterIsNotTaken()
    {
        const Result r = result(u"comeback other"_s);
        QVERIFY2(r.output.contains(u"other adapter as ttyUSB0"_s), qPrintable(r.output));
        QVERIFY2(r.output.contains(u"The device was lost and did not come back within 5 s."_s),
                 qPrintable(r.output));
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(m_otherAdapterBytes, 0L);
    }

    // wait=1s and no return: port trouble about a second after the loss.
    void aWaitRunsOut()
    {
        const Result r = result(u"comeback never"_s);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.output.contains(u"did not come back within 1 s"_s), qPrintable(r.output));
        // Given up a second after the loss, not before and not long after.
        const QRegularExpressionMatch m
            = QRegularExpression(u"gaps 1, without the line (\\d+\\.\\d) s"_s).match(r.output);
        QVERIFY2(m.hasMatch(), qPrintable(r.output));
        const double without = m.captured(1).toDouble();
        QVERIFY2(without >= 1.0 && without < 2.5, qPrintable(r.output));
    }

    // --low-latency on the real ftdi_sio: ASYNC_LOW_LATENCY is off before, on during the run,
    // off again after it.
    void lowLatencyIsSetForTheRunOnly()
    {
        const Result r = result(u"low latency"_s);
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.output.startsWith(u"low latency off\nlow latency on\nlow latency off\n"_s),
                 qPrintable(r.output));
        QVERIFY2(r.output.contains(u"adapter QEMU USB SERIAL (ftdi_sio)"_s), qPrintable(r.output));
    }

    // The real window on the real drivers (its cases in guest_window.cpp, each passed there).
    void theWindow_data()
    {
        QTest::addColumn<QString>("guestCase");
        for (const char *name :
             {"aBreakIsADamagedReply", "thePanelShowsTheInputLines(8250)",
              "thePanelShowsTheInputLines(ftdi_sio)", "thePortListNoticesTheAdapterGoneAndBack",
              "theWindowWaitsForTheAdapter", "anUnplugEndsTheWindowsRun"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void theWindow()
    {
        QFETCH(QString, guestCase);
        const Result r = result(u"window"_s);
        const QString name = guestCase.contains(u'(') ? guestCase : guestCase + u"()"_s;
        QVERIFY2(r.output.contains(u"PASS   : GuestWindowTest::%1"_s.arg(name)),
                 qPrintable(r.output));
    }

    // The program as a user starts it, with its window: it opens the adapter behind Com1,
    // locks it, and lets both go when the window is closed.
    void theProgramWithItsWindow()
    {
        const Result r = result(u"program window"_s);
        for (const char *said :
             {"window shown", "holding ttyUSB0: 1", "lock files: 1", "lock files left: 0"})
            QVERIFY2(r.output.contains(QLatin1String(said)), qPrintable(r.output));
        QCOMPARE(r.exitCode, 0);
    }
};

QTEST_GUILESS_MAIN(RealDriversTest)
#include "test_real_drivers.moc"
