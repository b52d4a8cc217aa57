// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QFileSystemWatcher;
class QSocketNotifier;
class QTimer;

namespace ui {

// Tells when what Com1..Com4 stand for may have changed: a terminal device came or went (the
// kernel's device events, through udev), or the configuration file was written. Bursts (one
// adapter brings several events) are told once. Where udev cannot be listened to (a
// container), only the file is watched.
class PortWatcher : public QObject
{
    Q_OBJECT

public:
    explicit PortWatcher(const QString &configFile, QObject *parent = nullptr);
    ~PortWatcher() override;

Q_SIGNALS:
    void changed();

private:
    void drainDeviceEvents();

    struct Monitor;
    std::unique_ptr<Monitor> m_monitor;
    QSocketNotifier *m_notifier = nullptr;
    QFileSystemWatcher *m_files = nullptr;
    QTimer *m_settle = nullptr;
};

} // namespace ui
