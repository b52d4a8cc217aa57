// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "ui/port_text.h"

#include <QCoreApplication>

#include <cstring>
#include <grp.h>

namespace ui {

namespace {

struct PortText
{
    Q_DECLARE_TR_FUNCTIONS(PortText)
};

QString groupName(long gid)
{
    if (gid < 0)
        return {};
    if (const group *gr = ::getgrgid(static_cast<gid_t>(gid)))
        return QString::fromLocal8Bit(gr->gr_name);
    return QString::number(gid);
}

// "(agetty, process 812)", or "(process 812)" when the name cannot be read.
QString holder(const serial::OpenError &e)
{
    if (e.holderPid <= 0)
        return {};
    if (e.holderName.empty())
        return PortText::tr("(process %1)").arg(e.holderPid);
    return PortText::tr("(%1, process %2)")
        .arg(QString::fromStdString(e.holderName))
        .arg(e.holderPid);
}

QString inUse(const QString &device, const serial::OpenError &e)
{
    const QString who = holder(e);
    return who.isEmpty() ? PortText::tr("%1 is in use by another program").arg(device)
                         : PortText::tr("%1 is in use by another program %2").arg(device, who);
}

// What a server may refuse; the port layer names them in English, they are shown translated.
[[maybe_unused]] const char *const kSettingNames[]
    = {QT_TRANSLATE_NOOP("PortText", "line rate"), QT_TRANSLATE_NOOP("PortText", "data size"),
       QT_TRANSLATE_NOOP("PortText", "parity"), QT_TRANSLATE_NOOP("PortText", "stop size")};

} // namespace

QString DescribeClearResult(const std::string &path, serial::ClearResult result, int error,
                            pid_t holder)
{
    const QString device = QString::fromStdString(path);
    switch (result) {
    case serial::ClearResult::Cleared:
        return PortText::tr("%1: the exclusive flag was cleared.").arg(device);
    case serial::ClearResult::NotExclusive:
        return PortText::tr("%1 is not locked for exclusive use; nothing to clear.").arg(device);
    case serial::ClearResult::Held:
        return PortText::tr("%1 is held by a running program (process %2): its flag stays.")
            .arg(device)
            .arg(holder);
    case serial::ClearResult::NotPermitted:
        return PortText::tr("%1: only root can clear the exclusive flag "
                            "(sudo orvane-rs232c --clear-exclusive %1).")
            .arg(device);
    case serial::ClearResult::Failed:
        break;
    }
    return PortText::tr("%1: %2").arg(device, QString::fromLocal8Bit(std::strerror(error)));
}

QString DescribeLockScan(const serial::OpenError &e, const std::string &lockDir)
{
    if (!e.lockScanIncomplete)
        return {};
    return PortText::tr("Not every lock file in %1 was read (there are too many): a program "
                        "holding %2 under another name may have been missed.")
        .arg(QString::fromStdString(lockDir), QString::fromStdString(e.device));
}

QString DescribeOpenError(const serial::OpenError &e)
{
    const QString device = QString::fromStdString(e.device);
    switch (e.kind) {
    case serial::OpenFailure::None:
        return {};
    case serial::OpenFailure::NotMapped:
        return PortText::tr("No device stands behind this port.");
    case serial::OpenFailure::NoDevice:
        return PortText::tr("No such device: %1").arg(device);
    case serial::OpenFailure::PermissionDenied: {
        const QString group = groupName(e.groupId);
        if (group.isEmpty())
            return PortText::tr("Permission denied for %1").arg(device);
        return PortText::tr("Permission denied for %1 (group %2): add your user to that group")
            .arg(device, group);
    }
    case serial::OpenFailure::Disconnected:
        return PortText::tr("%1 is disconnected").arg(device);
    case serial::OpenFailure::NotASerialPort:
        return PortText::tr("%1 is not a serial port").arg(device);
    case serial::OpenFailure::Multiplexer:
        return PortText::tr("%1 makes new pseudo-terminals; it is not a serial port itself")
            .arg(device);
    case serial::OpenFailure::Console:
        return PortText::tr("%1 is a system console; the tool leaves it alone").arg(device);
    case serial::OpenFailure::OwnTerminal:
        return PortText::tr("%1 is the terminal this program was started from").arg(device);
    case serial::OpenFailure::LockFile:
        if (e.lockUnverified)
            return PortText::tr("%1 is in use by another program %2, says the lock file %3; "
                                "whether that program really uses the port cannot be seen "
                                "from this user. If it does not, the lock file is stale and "
                                "its owner or root may remove it.")
                .arg(device, holder(e), QString::fromStdString(e.lockFile));
        return inUse(device, e);
    case serial::OpenFailure::Locked:
    case serial::OpenFailure::InUse:
        return inUse(device, e);
    case serial::OpenFailure::Exclusive: {
        if (e.holderPid > 0)
            return inUse(device, e);
        QString text = PortText::tr("%1 is locked for exclusive use, but no program is seen "
                                    "holding it (a program that ended abruptly may have left it "
                                    "so).")
                           .arg(device);
        text += u' ';
        text += e.mayClear
            ? PortText::tr("You may clear the flag: orvane-rs232c --clear-exclusive %1").arg(device)
            : PortText::tr("Root may clear the flag: sudo orvane-rs232c --clear-exclusive %1")
                  .arg(device);
        if (e.makerPid > 0)
            text += u' '
                + PortText::tr("Restarting the program that made this pseudo-terminal (%1, "
                               "process %2) also frees it.")
                      .arg(QString::fromStdString(e.makerName))
                      .arg(e.makerPid);
        return text;
    }
    case serial::OpenFailure::SettingsRefused:
        if (!e.detail.empty())
            return PortText::tr("The server of %1 refused the %2 asked for")
                .arg(device, PortText::tr(e.detail.c_str()));
        return PortText::tr("%1 does not take the line settings").arg(device);
    case serial::OpenFailure::BadAddress:
        return PortText::tr("%1 is not a network line the tool understands: it needs a host and "
                            "a port, as in rfc2217://host:port or tcp://host:port")
            .arg(device);
    case serial::OpenFailure::NameNotFound:
        return PortText::tr("%1: no such host name").arg(device);
    case serial::OpenFailure::ConnectionRefused:
        return PortText::tr("%1: the server refused the connection").arg(device);
    case serial::OpenFailure::NoAnswer:
        return PortText::tr("%1: no answer within 3 s").arg(device);
    case serial::OpenFailure::NotRfc2217:
        return PortText::tr("%1: the server does not offer RFC 2217 (Com Port Control); "
                            "tcp://... carries bytes only")
            .arg(device);
    case serial::OpenFailure::Cancelled:
        return PortText::tr("%1: the open was given up").arg(device);
    case serial::OpenFailure::Other:
        break;
    }
    return PortText::tr("%1: %2").arg(device, QString::fromLocal8Bit(std::strerror(e.error)));
}

} // namespace ui
