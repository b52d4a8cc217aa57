// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// A private X server (Xvfb) for one test, and ways to drive real windows on it.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

class XSession
{
public:
    XSession();
    ~XSession();
    XSession(const XSession &) = delete;
    XSession &operator=(const XSession &) = delete;

    bool ok() const { return !m_display.isEmpty(); }
    const QString &display() const { return m_display; }
    // An environment for programs on this display, with a runtime directory of their own.
    QProcessEnvironment environment() const;

    // Runs a helper (xdotool, xclose) on this display; returns its exit code.
    int run(const QString &program, const QStringList &args, QString *out = nullptr) const;
    // The id of the mapped window titled `title`, waiting up to `timeoutMs`; empty if none.
    QString waitForWindow(const QString &title, int timeoutMs = 10000) const;
    // Number of visible windows titled `title`.
    int countWindows(const QString &title) const;
    // Number of visible windows of process `pid` (its main window, an open drop-down list...).
    int countWindowsOf(qint64 pid) const;
    // A left click at (x, y) inside window `id`.
    void click(const QString &id, int x, int y) const;

private:
    QProcess m_server;
    QString m_display;
    QTemporaryDir m_runtime;
};
