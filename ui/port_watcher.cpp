// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "ui/port_watcher.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSocketNotifier>
#include <QTimer>

#include <libudev.h>

namespace ui {

namespace {

// Events that arrive together are one change: an adapter brings its tty, its by-id link and
// its interface within a few milliseconds.
constexpr int kSettleMs = 100;
// Events read per wake-up: the kernel's queue is bounded, and so is our turn at it.
constexpr int kEventsPerWake = 64;

} // namespace

struct PortWatcher::Monitor
{
    udev *context = nullptr;
    udev_monitor *monitor = nullptr;
    ~Monitor()
    {
        if (monitor)
            udev_monitor_unref(monitor);
        if (context)
            udev_unref(context);
    }
};

PortWatcher::PortWatcher(const QString &configFile, QObject *parent)
    : QObject(parent), m_monitor(std::make_unique<Monitor>())
{
    setObjectName(QStringLiteral("PortWatcher"));
    m_settle = new QTimer(this);
    m_settle->setSingleShot(true);
    m_settle->setInterval(kSettleMs);
    connect(m_settle, &QTimer::timeout, this, &PortWatcher::changed);

    m_monitor->context = udev_new();
    if (m_monitor->context)
        m_monitor->monitor = udev_monitor_new_from_netlink(m_monitor->context, "udev");
    if (m_monitor->monitor
        && udev_monitor_filter_add_match_subsystem_devtype(m_monitor->monitor, "tty", nullptr) == 0
        && udev_monitor_enable_receiving(m_monitor->monitor) == 0) {
        m_notifier = new QSocketNotifier(udev_monitor_get_fd(m_monitor->monitor),
                                         QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &PortWatcher::drainDeviceEvents);
    }

    if (!configFile.isEmpty()) {
        // The file is replaced, not written in place: its folder sees the rename.
        m_files = new QFileSystemWatcher(this);
        const QString folder = QFileInfo(configFile).absolutePath();
        if (QFileInfo(folder).isDir())
            m_files->addPath(folder);
        connect(m_files, &QFileSystemWatcher::directoryChanged, m_settle,
                qOverload<>(&QTimer::start));
    }
}

PortWatcher::~PortWatcher() = default;

void PortWatcher::drainDeviceEvents()
{
    for (int i = 0; i < kEventsPerWake; ++i) {
        udev_device *dev = udev_monitor_receive_device(m_monitor->monitor);
        if (!dev)
            break;
        udev_device_unref(dev);
    }
    m_settle->start();
}

} // namespace ui
