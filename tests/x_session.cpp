// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "tests/x_session.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

// Starts an Xvfb server as a child process, reads the display number it prints, and drives windows
// there through xdotool. If the server does not start or prints nothing, m_display stays empty and
// ok() is false, so check that before using the rest. The window methods go through run(), which
// starts each helper with the variables environment() builds.
XSession::XSession()
{
    // -displayfd lets the server pick a free display, so tests can run side by side.
    // -noreset: by default the server resets whenever its last client leaves, and a client
    // that connects during the reset (a helper started between two xdotool calls) fails.
    m_server.setProgram(QStringLiteral("Xvfb"));
    m_server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                           QStringLiteral("-noreset"), QStringLiteral("-screen"),
                           QStringLiteral("0"), QStringLiteral("1024x768x24"),
                           QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    m_server.start();
    if (!m_server.waitForStarted(5000))
        return;
    QElapsedTimer clock;
    clock.start();
    QByteArray out;
    // The number may arrive in pieces, so only the newline shows it is whole: stopping at "1" of
    // "12\n" would name another display.
    while (clock.elapsed() < 10000 && !out.contains('\n')) {
        m_server.waitForReadyRead(200);
        out += m_server.readAllStandardOutput();
    }
    const QByteArray number = out.trimmed();
    if (!number.isEmpty())
        m_display = u':' + QString::fromLatin1(number);
    // The XDG specification wants the runtime directory open to its owner alone (mode 0700).
    QFile::setPermissions(m_runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

XSession::~XSession()
{
    m_server.terminate();
    if (!m_server.waitForFinished(5000))
        m_server.kill();
    // Collects the process after a kill; returns at once if it has already ended.
    m_server.waitForFinished(2000);
}

QProcessEnvironment XSession::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    // Nothing the window remembers reaches another test, nor the user's own configuration.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_runtime.path() + QStringLiteral("/config"));
    // Keeps Qt programs on this X server even when the tests run inside a Wayland session.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

int XSession::run(const QString &program, const QStringList &args, QString *out) const
{
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(program, args);
    // Also false when the program could not be started; -1 then covers both cases and `out` is
    // left untouched.
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (out)
        *out = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    // After a crash the exit code means nothing, so -1 stands in for it.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QString XSession::waitForWindow(const QString &title, int timeoutMs) const
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        QString out;
        // xdotool takes the name as a regular expression: the anchors keep "About" from matching
        // "About Qt", but special characters in a title keep their regex meaning.
        if (run(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                 QStringLiteral("--name"), u'^' + title + u'$'},
                &out)
                == 0
            && !out.isEmpty())
            return out.split(u'\n').first();
        QThread::msleep(50);
    }
    return {};
}

int XSession::countWindows(const QString &title) const
{
    QString out;
    run(QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
         u'^' + title + u'$'},
        &out);
    // One id per line, already trimmed by run(): "11\n12" gives 2. Splitting an empty string would
    // still give one piece, hence the check.
    return out.isEmpty() ? 0 : static_cast<int>(out.split(u'\n').size());
}

int XSession::countWindowsOf(qint64 pid) const
{
    QString out;
    run(QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
         QString::number(pid)},
        &out);
    return out.isEmpty() ? 0 : static_cast<int>(out.split(u'\n').size());
}

void XSession::click(const QString &id, int x, int y) const
{
    // --sync holds the click back until the pointer has moved.
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"), id,
         QString::number(x), QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
}
