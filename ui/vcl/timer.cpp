// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "ui/vcl/timer.h"

#include <algorithm>

TTimer::TTimer(int intervalMs, QObject *parent)
    : QObject(parent), m_interval(std::max(0, intervalMs))
{
    // A coarse timer may be 5 % off; the pause between cycles is what the user measures.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &TTimer::fire);
}

void TTimer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (enabled)
        arm();
    else
        m_timer.stop();
}

void TTimer::setInterval(int intervalMs)
{
    const int interval = std::max(0, intervalMs);
    if (interval == m_interval)
        return;
    m_interval = interval;
    if (m_enabled)
        arm();
}

void TTimer::arm()
{
    m_timer.start(m_interval);
}

void TTimer::fire()
{
    if (!m_enabled)
        return;
    // Periodic like a window timer: the next tick is counted from this one unless the
    // handler disables the timer (every handler of this program does, first thing).
    arm();
    if (OnTimer)
        OnTimer();
}
