// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// Fake sysfs trees for the tests of what an adapter's driver can tell.

#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <sys/sysmacros.h>

// A sysfs tree with one terminal device: /sys/dev/char/M:m -> the class device, whose
// `device` is the port and whose port's `driver` names the driver. `files` are put in the
// class device ("uartclk", "type"), the port ("latency_timer") or the USB device ("product").
struct FakeSys
{
    QTemporaryDir dir;
    // The class device's path, for a link from a real /sys/dev/char in a private namespace.
    QString classDir;
    bool make(const QString &name, const QString &driver, const QMap<QString, QString> &classFiles,
              const QMap<QString, QString> &portFiles, const QString &product, dev_t rdev)
    {
        const QString usbDevice = dir.filePath(QStringLiteral("devices/pci0000:00/usb1/1-1"));
        const QString port = usbDevice + QStringLiteral("/1-1:1.0/") + name;
        const QString cls = port + QStringLiteral("/tty/") + name;
        classDir = cls;
        const QString drivers = dir.filePath(QStringLiteral("bus/usb-serial/drivers/") + driver);
        if (!QDir().mkpath(cls) || !QDir().mkpath(drivers)
            || !QDir().mkpath(dir.filePath(QStringLiteral("dev/char"))))
            return false;
        const auto write = [](const QString &path, const QString &text) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8() + '\n') > 0;
        };
        bool ok
            = QFile::link(
                  cls,
                  dir.filePath(QStringLiteral("dev/char/%1:%2").arg(major(rdev)).arg(minor(rdev))))
            && QFile::link(port, cls + QStringLiteral("/device"))
            && QFile::link(drivers, port + QStringLiteral("/driver"));
        for (auto it = classFiles.begin(); it != classFiles.end(); ++it)
            ok = ok && write(cls + QLatin1Char('/') + it.key(), it.value());
        for (auto it = portFiles.begin(); it != portFiles.end(); ++it)
            ok = ok && write(port + QLatin1Char('/') + it.key(), it.value());
        if (!product.isEmpty())
            ok = ok && write(usbDevice + QStringLiteral("/product"), product);
        return ok;
    }
};
