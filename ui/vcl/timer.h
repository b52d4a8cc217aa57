// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

// A window timer with the Enabled/Interval contract the window code is written against:
// enabling starts counting the interval from now, disabling drops a pending tick, and a
// new interval on a running timer restarts the count. Ticks are delivered by the event
// loop, never in the middle of a handler.
//
// Interval 0 means "as soon as the event loop is free": the tick waits behind input and
// paint events already queued, so a handler that re-enables it from its own tick still
// leaves the window responsive between ticks.
class TTimer : public QObject
{
    Q_OBJECT

public:
    explicit TTimer(int intervalMs, QObject *parent = nullptr);

    bool Enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    int Interval() const { return m_interval; }
    void setInterval(int intervalMs);

    std::function<void()> OnTimer;

private:
    void arm();
    void fire();

    QTimer m_timer;
    bool m_enabled = false;
    int m_interval;
};
