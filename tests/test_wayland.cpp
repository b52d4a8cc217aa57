// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// The real program on two real Wayland compositors started headless by the test: weston (no
// server-side frames, no window activation) and sway (server-side frames and activation,
// its tree through swaymsg, screenshots through grim). Titles, parents and frames are read
// from the client's own protocol log (WAYLAND_DEBUG) and from the compositor.

#include "tests/pty_fixture.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// One toplevel as the client announced it.
struct Toplevel
{
    QString title;
    QString parent; // the parent toplevel's title, if any
    QSize minSize;
    QSize geometry; // the window geometry last set: larger than the content with a frame
};

// Reads xdg_toplevel requests out of a WAYLAND_DEBUG log.
QList<Toplevel> toplevelsOf(const QString &log)
{
    QMap<QString, Toplevel> byId; // "xdg_toplevel@14"
    QMap<QString, QString> surfaceOf; // xdg_surface id -> toplevel id
    static const QRegularExpression getToplevel(
        uR"(-> (xdg_surface@\d+)\.get_toplevel\(new id (xdg_toplevel@\d+)\))"_s);
    static const QRegularExpression request(uR"(-> (xdg_toplevel@\d+)\.(\w+)\((.*)\))"_s);
    static const QRegularExpression geometry(
        uR"(-> (xdg_surface@\d+)\.set_window_geometry\(-?\d+, -?\d+, (\d+), (\d+)\))"_s);
    QStringList order;
    for (const QString &line : log.split(u'\n')) {
        if (const auto m = getToplevel.match(line); m.hasMatch()) {
            surfaceOf[m.captured(1)] = m.captured(2);
            byId[m.captured(2)] = {};
            order << m.captured(2);
        } else if (const auto g = geometry.match(line); g.hasMatch()) {
            const QString id = surfaceOf.value(g.captured(1));
            if (byId.contains(id))
                byId[id].geometry = QSize(g.captured(2).toInt(), g.captured(3).toInt());
        } else if (const auto r = request.match(line);
                   r.hasMatch() && byId.contains(r.captured(1))) {
            Toplevel &t = byId[r.captured(1)];
            const QString args = r.captured(3);
            if (r.captured(2) == u"set_title")
                t.title = args.mid(1, args.size() - 2);
            else if (r.captured(2) == u"set_parent")
                t.parent = args; // resolved below
            else if (r.captured(2) == u"set_min_size") {
                const QStringList wh = args.split(u", "_s);
                t.minSize = QSize(wh.value(0).toInt(), wh.value(1).toInt());
            }
        }
    }
    QList<Toplevel> out;
    for (const QString &id : order) {
        Toplevel t = byId[id];
        if (!t.parent.isEmpty())
            t.parent = byId.value(t.parent).title;
        out << t;
    }
    return out;
}

Toplevel find(const QList<Toplevel> &all, const QString &title)
{
    for (const Toplevel &t : all) {
        if (t.title == title)
            return t;
    }
    return {};
}

// A compositor of the test's own. Sway refuses to run as root, so as root it runs as nobody
// in a runtime directory of nobody's (root reaches its sockets all the same).
class Compositor
{
public:
    enum Kind { Weston, Sway };

    explicit Compositor(Kind kind) : m_kind(kind)
    {
        const bool asNobody = kind == Sway && ::geteuid() == 0;
        m_runtime = QDir::tempPath() + u"/orvane-wl-%1-%2"_s.arg(::getpid()).arg(int(kind));
        QDir().mkpath(m_runtime);
        ::chmod(QFile::encodeName(m_runtime).constData(), 0700);
        if (asNobody && ::chown(QFile::encodeName(m_runtime).constData(), 65534, 65534) != 0)
            return;
        QProcessEnvironment env;
        env.insert(u"PATH"_s, u"/usr/sbin:/usr/bin:/sbin:/bin"_s);
        env.insert(u"HOME"_s, m_runtime);
        env.insert(u"XDG_RUNTIME_DIR"_s, m_runtime);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(m_runtime + u"/log"_s);
        if (kind == Weston) {
            const QString program = QStandardPaths::findExecutable(u"weston"_s);
            if (program.isEmpty())
                return;
            m_process.start(program,
                            {u"--backend=headless-backend.so"_s, u"--use-pixman"_s, u"--debug"_s,
                             u"--width=1024"_s, u"--height=768"_s, u"--socket=wayland-test"_s,
                             u"--idle-time=0"_s});
            m_socket = m_runtime + u"/wayland-test"_s;
        } else {
            const QString program = QStandardPaths::findExecutable(u"sway"_s);
            if (program.isEmpty())
                return;
            QFile config(m_runtime + u"/config"_s);
            config.open(QIODevice::WriteOnly);
            // A second start is to bring the window forward, not only mark it.
            config.write("output HEADLESS-1 resolution 1280x800\n"
                         "focus_on_window_activation focus\n");
            config.close();
            env.insert(u"WLR_BACKENDS"_s, u"headless"_s);
            env.insert(u"WLR_LIBINPUT_NO_DEVICES"_s, u"1"_s);
            env.insert(u"WLR_RENDERER"_s, u"pixman"_s);
            m_process.setProcessEnvironment(env);
            if (asNobody) {
                (void)!::chown(QFile::encodeName(config.fileName()).constData(), 65534, 65534);
                m_process.start(u"setpriv"_s,
                                {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s,
                                 program, u"-c"_s, config.fileName()});
            } else {
                m_process.start(program, {u"-c"_s, config.fileName()});
            }
            m_socket = m_runtime + u"/wayland-1"_s;
        }
        const double end = NowMs() + 10000;
        while (NowMs() < end && !QFile::exists(m_socket))
            QTest::qWait(50);
        if (kind == Sway) {
            while (NowMs() < end && swaySocket().isEmpty())
                QTest::qWait(50);
        }
        m_ready = QFile::exists(m_socket) && (kind == Weston || !swaySocket().isEmpty());
    }
    ~Compositor()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(1000);
        QDir(m_runtime).removeRecursively();
    }
    Compositor(const Compositor &) = delete;
    Compositor &operator=(const Compositor &) = delete;

    bool ok() const { return m_ready; }

    // For the program: this compositor's socket by its path, a runtime directory of the
    // program's own (the single-instance guard wants one private to its user), every Com
    // absent.
    QProcessEnvironment clientEnvironment(const QString &runtime) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(u"DISPLAY"_s);
        env.remove(u"QT_QPA_PLATFORM"_s);
        env.remove(u"XDG_ACTIVATION_TOKEN"_s);
        env.insert(u"WAYLAND_DISPLAY"_s, m_socket);
        env.insert(u"XDG_RUNTIME_DIR"_s, runtime);
        env.insert(u"HOME"_s, runtime);
        env.insert(u"XDG_CONFIG_HOME"_s, runtime + u"/config"_s);
        for (int i = 1; i <= 4; ++i)
            env.insert(u"ORVANE_COM%1"_s.arg(i), u"/dev/orvane-absent"_s);
        return env;
    }

    QString swaySocket() const
    {
        const QStringList found = QDir(m_runtime).entryList({u"sway-ipc.*.sock"_s}, QDir::System);
        return found.isEmpty() ? QString() : m_runtime + u'/' + found.first();
    }

    // swaymsg -t TYPE [command], its JSON answer.
    QJsonDocument swaymsg(const QStringList &args) const
    {
        QProcess p;
        p.start(u"swaymsg"_s, QStringList{u"-s"_s, swaySocket(), u"-r"_s} + args);
        p.waitForFinished(5000);
        return QJsonDocument::fromJson(p.readAllStandardOutput());
    }

    // Every window in sway's tree: title -> (rectangle, focused).
    QMap<QString, QPair<QRect, bool>> swayWindows() const
    {
        QMap<QString, QPair<QRect, bool>> out;
        std::function<void(const QJsonObject &)> walk = [&](const QJsonObject &n) {
            const QString type = n[u"type"_s].toString();
            if (type == u"con" || type == u"floating_con") {
                const QJsonObject r = n[u"rect"_s].toObject();
                out[n[u"name"_s].toString()]
                    = {QRect(r[u"x"_s].toInt(), r[u"y"_s].toInt(), r[u"width"_s].toInt(),
                             r[u"height"_s].toInt()),
                       n[u"focused"_s].toBool()};
            }
            for (const char *key : {"nodes", "floating_nodes"})
                for (const QJsonValue &c : n[QLatin1String(key)].toArray())
                    walk(c.toObject());
        };
        walk(swaymsg({u"-t"_s, u"get_tree"_s}).object());
        return out;
    }

    // A picture of the whole screen into `file`, for the test's output.
    bool screenshot(const QString &file) const
    {
        QProcess p;
        QProcessEnvironment env = clientEnvironment(m_runtime);
        p.setProcessEnvironment(env);
        if (m_kind == Sway) {
            p.start(u"grim"_s, {file});
            return p.waitForFinished(10000) && p.exitCode() == 0;
        }
        QTemporaryDir dir;
        p.setWorkingDirectory(dir.path());
        p.start(u"weston-screenshooter"_s, {});
        if (!p.waitForFinished(10000) || p.exitCode() != 0)
            return false;
        const QStringList shots = QDir(dir.path()).entryList({u"*.png"_s});
        QFile::remove(file);
        return !shots.isEmpty() && QFile::copy(dir.path() + u'/' + shots.first(), file);
    }

private:
    Kind m_kind;
    QProcess m_process;
    QString m_runtime;
    QString m_socket;
    bool m_ready = false;
};

// The program (or the windows helper) on a compositor, its protocol log kept.
class Client
{
public:
    Client(const Compositor &compositor, const QString &program, const QStringList &args, bool log)
    {
        ::chmod(QFile::encodeName(m_runtime.path()).constData(), 0700);
        QProcessEnvironment env = compositor.clientEnvironment(m_runtime.path());
        if (log)
            env.insert(u"WAYLAND_DEBUG"_s, u"client"_s);
        m_process.setProcessEnvironment(env);
        m_process.start(program, args);
    }
    ~Client()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    QString runtime() const { return m_runtime.path(); }
    // The protocol log so far.
    QString log()
    {
        toplevels();
        return m_log;
    }
    // The toplevels announced so far.
    QList<Toplevel> toplevels()
    {
        m_log += QString::fromLocal8Bit(m_process.readAllStandardError());
        return toplevelsOf(m_log);
    }
    // Waits until a toplevel titled `title` is announced.
    bool waitFor(const QString &title, int ms = 10000)
    {
        const double end = NowMs() + ms;
        while (NowMs() < end) {
            if (!find(toplevels(), title).title.isEmpty())
                return true;
            m_process.waitForReadyRead(100);
        }
        return false;
    }

private:
    QTemporaryDir m_runtime;
    QProcess m_process;
    QString m_log;
};

QString shotPath(const QString &name)
{
    const QString dir = QDir::currentPath() + u"/wayland-screenshots"_s;
    QDir().mkpath(dir);
    return dir + u'/' + name;
}

} // namespace

class WaylandTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(u"weston"_s).isEmpty()
            || QStandardPaths::findExecutable(u"sway"_s).isEmpty())
            QSKIP("weston and sway are not installed (./test installs them)");
    }

    // Weston draws no frames: the program's (Qt's) frame goes around the main window and the
    // Trouble box, the About window draws a title bar of its own without a close box, and
    // every dialog names the main window as its parent.
    void westonTitlesFramesAndParents()
    {
        Compositor weston(Compositor::Weston);
        QVERIFY(weston.ok());
        Client app(weston, QStringLiteral(ORVANE_APP_BINARY), {}, true);
        QVERIFY(app.waitFor(u"Trouble"_s));
        Client windows(weston, QStringLiteral(ORVANE_WAYLAND_WINDOWS_BINARY), {u"8000"_s}, true);
        QVERIFY(windows.waitFor(u"About Orvane_RS-232C"_s));
        QTest::qWait(700); // the frames are sized on the first configure
        const QList<Toplevel> shown = app.toplevels();
        const Toplevel main = find(shown, u"Orvane_RS-232C"_s);
        const Toplevel trouble = find(shown, u"Trouble"_s);
        QCOMPARE(main.parent, QString());
        QCOMPARE(trouble.parent, u"Orvane_RS-232C"_s);
        // Framed: the window is taller than its content by the title bar.
        QVERIFY2(main.geometry.height() > main.minSize.height(),
                 qPrintable(u"%1x%2"_s.arg(main.geometry.width()).arg(main.geometry.height())));
        QVERIFY2(trouble.geometry.height() > trouble.minSize.height(),
                 qPrintable(u"%1x%2 for %3x%4"_s.arg(trouble.geometry.width())
                                .arg(trouble.geometry.height())
                                .arg(trouble.minSize.width())
                                .arg(trouble.minSize.height())));
        const Toplevel about = find(windows.toplevels(), u"About Orvane_RS-232C"_s);
        QCOMPARE(about.parent, u"Orvane_RS-232C"_s);
        // No frame of Qt's (which would bring a close box): its own bar is inside its content.
        QCOMPARE(about.geometry, about.minSize);
        QVERIFY(about.minSize.height() > 203);
        const QString shot = shotPath(u"weston.png"_s);
        QVERIFY(weston.screenshot(shot));
        qInfo("screenshot: %s", qPrintable(shot));
    }

    // Weston offers no activation: the second start exits 0 and says why nothing came up.
    void westonSecondStartExplainsItself()
    {
        Compositor weston(Compositor::Weston);
        QVERIFY(weston.ok());
        Client first(weston, QStringLiteral(ORVANE_APP_BINARY), {}, true);
        QVERIFY(first.waitFor(u"Orvane_RS-232C"_s));
        QProcess second;
        second.setProcessEnvironment(weston.clientEnvironment(first.runtime()));
        second.start(QStringLiteral(ORVANE_APP_BINARY), {});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(QString::fromLocal8Bit(second.readAllStandardError())
                     .contains(u"this desktop does not let it come forward"_s),
                 "no word on standard error");
    }

    // Sway frames the windows itself: the Trouble box comes up over the main window, titled
    // and focused, and the About window needs no frame of the program's own.
    void swayTitlesAndPlacement()
    {
        Compositor sway(Compositor::Sway);
        QVERIFY2(sway.ok(), "sway did not start");
        Client app(sway, QStringLiteral(ORVANE_APP_BINARY), {}, true);
        QVERIFY(app.waitFor(u"Trouble"_s));
        QTRY_VERIFY_WITH_TIMEOUT(sway.swayWindows().contains(u"Trouble"_s), 5000);
        const auto windows = sway.swayWindows();
        const QRect main = windows.value(u"Orvane_RS-232C"_s).first;
        const auto trouble = windows.value(u"Trouble"_s);
        QVERIFY2(main.contains(trouble.first.center()),
                 qPrintable(u"main %1,%2 %3x%4, box at %5,%6"_s.arg(main.x())
                                .arg(main.y())
                                .arg(main.width())
                                .arg(main.height())
                                .arg(trouble.first.center().x())
                                .arg(trouble.first.center().y())));
        QVERIFY(trouble.second); // focused
        QCOMPARE(find(app.toplevels(), u"Trouble"_s).parent, u"Orvane_RS-232C"_s);
        QTest::qWait(500); // drawn, not only mapped
        const QString shot = shotPath(u"sway.png"_s);
        QVERIFY(sway.screenshot(shot));
        qInfo("screenshot: %s", qPrintable(shot));

        Client helper(sway, QStringLiteral(ORVANE_WAYLAND_WINDOWS_BINARY), {u"6000"_s}, true);
        QVERIFY(helper.waitFor(u"About Orvane_RS-232C"_s));
        QTRY_VERIFY_WITH_TIMEOUT(sway.swayWindows().contains(u"About Orvane_RS-232C"_s), 5000);
        const Toplevel about = find(helper.toplevels(), u"About Orvane_RS-232C"_s);
        QCOMPARE(about.parent, u"Orvane_RS-232C"_s);
        QCOMPARE(about.minSize, QSize(210, 203)); // as designed: sway draws its title bar
    }

    // Fractional scales: the windows draw at twice the size and the compositor scales down,
    // so text stays crisp (XWayland would draw at 1 and scale up).
    void swayDrawsSharpAtFractionalScales_data()
    {
        QTest::addColumn<QString>("scale");
        QTest::newRow("1.25") << u"1.25"_s;
        QTest::newRow("1.5") << u"1.5"_s;
        QTest::newRow("2") << u"2"_s;
    }
    void swayDrawsSharpAtFractionalScales()
    {
        QFETCH(QString, scale);
        Compositor sway(Compositor::Sway);
        QVERIFY2(sway.ok(), "sway did not start");
        sway.swaymsg({u"output"_s, u"HEADLESS-1"_s, u"scale"_s, scale});
        Client helper(sway, QStringLiteral(ORVANE_WAYLAND_WINDOWS_BINARY), {u"4000"_s}, true);
        QVERIFY(helper.waitFor(u"About Orvane_RS-232C"_s));
        QTRY_VERIFY_WITH_TIMEOUT(sway.swayWindows().contains(u"About Orvane_RS-232C"_s), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(helper.log().contains(u"set_buffer_scale(2)"_s), 3000);
        QTest::qWait(500);
        const QString shot = shotPath(u"sway-scale-%1.png"_s.arg(scale));
        QVERIFY(sway.screenshot(shot));
        qInfo("screenshot: %s", qPrintable(shot));
    }

    void swaySecondStartFocusesTheRunningWindow()
    {
        Compositor sway(Compositor::Sway);
        QVERIFY2(sway.ok(), "sway did not start");
        LoopbackPeer device;
        QVERIFY(device.ok());
        Client first(sway, QStringLiteral(ORVANE_APP_BINARY),
                     {u"--com1"_s, QString::fromStdString(device.path())}, false);
        QTRY_VERIFY_WITH_TIMEOUT(sway.swayWindows().contains(u"Orvane_RS-232C"_s), 10000);
        sway.swaymsg({u"workspace"_s, u"2"_s}); // the window out of sight and out of focus
        QTRY_VERIFY_WITH_TIMEOUT(!sway.swayWindows().value(u"Orvane_RS-232C"_s).second, 3000);
        QProcess second;
        second.setProcessEnvironment(sway.clientEnvironment(first.runtime()));
        second.start(QStringLiteral(ORVANE_APP_BINARY), {});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(sway.swayWindows().value(u"Orvane_RS-232C"_s).second, 3000);
    }
};

QTEST_GUILESS_MAIN(WaylandTest)
#include "test_wayland.moc"
