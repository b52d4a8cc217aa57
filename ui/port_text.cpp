// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "ui/port_text.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>
#include <grp.h>

namespace ui {

namespace {

// Turns results of the port layer and of opening the log into sentences for the user: why a port
// did not open, what clearing a lock did, how a line check went. The functions keep no state and
// read the result they are handed; a group's name is the one thing looked up in a system database.
// DescribeOpenError() hands a held port to inUse() and refused settings to refused(), which word
// the message from the same OpenError. Failures without a text of their own end in the system's
// error message.
struct PortText
{
    Q_DECLARE_TR_FUNCTIONS(PortText)
};

// A negative gid stands for no known group and gives an empty text, on which DescribeOpenError()
// drops the advice about groups. A gid without an entry in the group database is shown as its
// number.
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
    // Without a known process the text is empty, which inUse() takes as the sign to leave the
    // holder out of its sentence.
    if (e.holderPid <= 0)
        return {};
    if (e.holderName.empty())
        return PortText::tr("(process %1)").arg(e.holderPid);
    return PortText::tr("(%1, process %2)")
        .arg(QString::fromStdString(e.holderName))
        .arg(e.holderPid);
}

// The two service names are compared whole and with their case; other holders, named or not, get
// the general text through holder().
QString inUse(const QString &device, const serial::OpenError &e)
{
    // Two services grab USB serial adapters by themselves on many distributions; saying
    // which, and what stops them, saves the user a search.
    if (e.holderName == "ModemManager")
        return PortText::tr("%1 is held by ModemManager (process %2), which probes serial "
                            "adapters it takes for modems. Stop it (sudo systemctl stop "
                            "ModemManager), or keep it off this adapter with a udev rule that "
                            "sets ENV{ID_MM_DEVICE_IGNORE}=\"1\".")
            .arg(device)
            .arg(e.holderPid);
    if (e.holderName == "brltty")
        return PortText::tr("%1 is held by brltty (process %2), the braille display service, "
                            "which claims some USB serial adapters. Without a braille display: "
                            "sudo apt remove brltty, or disable its udev rules.")
            .arg(device)
            .arg(e.holderPid);
    const QString who = holder(e);
    return who.isEmpty() ? PortText::tr("%1 is in use by another program").arg(device)
                         : PortText::tr("%1 is in use by another program %2").arg(device, who);
}

// The values of a setting the port layer names in English ("even", "no flow control"), shown
// translated.
[[maybe_unused]] const char *const kValueNames[]
    = {QT_TRANSLATE_NOOP("PortText", "none"),     QT_TRANSLATE_NOOP("PortText", "even"),
       QT_TRANSLATE_NOOP("PortText", "odd"),      QT_TRANSLATE_NOOP("PortText", "mark"),
       QT_TRANSLATE_NOOP("PortText", "space"),    QT_TRANSLATE_NOOP("PortText", "RTS/CTS"),
       QT_TRANSLATE_NOOP("PortText", "XON/XOFF"), QT_TRANSLATE_NOOP("PortText", "no flow control")};

// "/dev/pts/3 does not support 7 data bits: it stays at 8", "the driver of /dev/ttyUSB0 set
// 9600 instead of 250000 bits/s"; from a server, the same in its words.
QString refused(const QString &device, const serial::OpenError &e, bool server)
{
    // The value asked for goes into what and the one in force into got, and one sentence at the
    // end joins them. Rate and None return from the switch with sentences of their own.
    QString what, got;
    switch (e.refused) {
    case serial::Setting::Rate:
        return server ? PortText::tr("The server of %1 set %2 bits/s instead of %3")
                            .arg(device)
                            .arg(e.gotRate)
                            .arg(e.asked.bitsPerSecond)
                      : PortText::tr("The driver of %1 set %2 bits/s instead of %3")
                            .arg(device)
                            .arg(e.gotRate)
                            .arg(e.asked.bitsPerSecond);
    case serial::Setting::DataBits:
        what = PortText::tr("%1 data bits").arg(e.asked.framing.dataBits);
        got = QString::number(e.got.framing.dataBits);
        break;
    case serial::Setting::Parity:
        // tr() gets a name chosen at run time here, which the translation tools cannot collect
        // from the call. The names are therefore listed in kValueNames; one missing there would be
        // shown untranslated.
        what = PortText::tr("%1 parity")
                   .arg(PortText::tr(serial::ParityName(e.asked.framing.parity)));
        got = PortText::tr(serial::ParityName(e.got.framing.parity));
        break;
    case serial::Setting::StopBits:
        what = PortText::tr("%1 stop bits").arg(e.asked.framing.stopBits);
        got = QString::number(e.got.framing.stopBits);
        break;
    case serial::Setting::Flow:
        what = PortText::tr(serial::FlowShown(e.asked.flow));
        got = PortText::tr(serial::FlowShown(e.got.flow));
        break;
    case serial::Setting::None:
        return PortText::tr("%1 does not take the line settings").arg(device);
    }
    // Both branches replace the value taken from e.got, and the code goes first: with gotCode 9
    // the sentence speaks of code 9 whatever gotUnknown says. 0 counts as a code; a negative
    // number means there is none to show.
    if (e.gotCode >= 0)
        got = PortText::tr("an answer of code %1, which RFC 2217 does not have for it")
                  .arg(e.gotCode);
    else if (e.gotUnknown)
        got = PortText::tr("another");
    return server
        ? PortText::tr("The server of %1 does not take %2: it stays at %3").arg(device, what, got)
        : PortText::tr("%1 does not support %2: it stays at %3").arg(device, what, got);
}

} // namespace

QString DescribeClearResult(const std::string &path, serial::ClearResult result, int error,
                            pid_t holder)
{
    const QString device = QString::fromStdString(path);
    // There is no default, so the compiler can warn when a new result is added without a text.
    // Failed leaves the switch and is the one result for which error is read, as Held is for
    // holder.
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

// An empty text means there is nothing to warn about. Otherwise this is a caveat about the search
// for a holder, not a reason why the port failed to open.
QString DescribeLockScan(const serial::OpenError &e, const std::string &lockDir)
{
    if (!e.lockScanIncomplete)
        return {};
    return PortText::tr("Not every lock file in %1 was read (there are too many): a program "
                        "holding %2 under another name may have been missed.")
        .arg(QString::fromStdString(lockDir), QString::fromStdString(e.device));
}

// The errno is looked at when why is System; the other two reasons are worded without it. ELOOP is
// taken out because the system's own text speaks of too many levels of links, which would mislead
// about a single one.
QString DescribeLogError(const engine::LogOpenError &error)
{
    switch (error.why) {
    case engine::LogOpenError::Why::NotAFile:
        return PortText::tr("it is not a regular file");
    case engine::LogOpenError::Why::AnotherUser:
        return PortText::tr("it belongs to another user");
    case engine::LogOpenError::Why::System:
        break;
    }
    if (error.error == ELOOP) // O_NOFOLLOW met a link
        return PortText::tr("it is a link");
    return QString::fromLocal8Bit(std::strerror(error.error));
}

// The kind picks the sentence, and the other fields of e are read in the branch they belong to.
// None gives an empty text; Other leaves the switch and is told by e.error.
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
        // The order of the tests matters, since each later text states what the earlier ones
        // established: no group known, user not in the group, user in it but this login without
        // it, and last a login that has the group and is still refused. A user outside the group
        // is thus told to join it, not just to log in again.
        const QString group = groupName(e.groupId);
        if (group.isEmpty())
            return PortText::tr("Permission denied for %1").arg(device);
        if (!e.userInGroup)
            return PortText::tr("Permission denied for %1 (group %2): you are not in that "
                                "group. Add yourself (sudo usermod -aG %2 \"$USER\"), then log "
                                "out and in again.")
                .arg(device, group);
        if (!e.loginHasGroup)
            return PortText::tr("Permission denied for %1 (group %2): you are in that group, "
                                "but this login began before you were added. Log out and in "
                                "again (or start the tool from 'newgrp %2').")
                .arg(device, group);
        return PortText::tr("Permission denied for %1 (group %2), though this login has that "
                            "group: the device's own permissions keep the group out (ls -l %1).")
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
        // A lock file whose claim could not be confirmed is reported as a claim, with its path, so
        // that the user can look into it. Otherwise the port is described like one held in the
        // usual way.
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
        // With a holder known this is an ordinary port in use, and advice to clear the flag would
        // be out of place while that program runs.
        if (e.holderPid > 0)
            return inUse(device, e);
        QString text = PortText::tr("%1 is locked for exclusive use, but no program is seen "
                                    "holding it (a program that ended abruptly may have left it "
                                    "so).")
                           .arg(device);
        text += u' ';
        // mayClear decides whether the command is shown with sudo. A further sentence follows when
        // the maker of the pseudo-terminal is known, so the text has two or three sentences in
        // all.
        text += e.mayClear
            ? PortText::tr("You may clear the flag: orvane-rs232c --clear-exclusive %1.")
                  .arg(device)
            : PortText::tr("Root may clear the flag: sudo orvane-rs232c --clear-exclusive %1.")
                  .arg(device);
        if (e.makerPid > 0)
            text += u' '
                + PortText::tr("Restarting the program that made this pseudo-terminal (%1, "
                               "process %2) also frees it.")
                      .arg(QString::fromStdString(e.makerName))
                      .arg(e.makerPid);
        return text;
    }
    case serial::OpenFailure::SettingsRefused: {
        // A setting can be turned down by a local driver or by a far server; the form of the
        // device name tells which, so that refused() can name the right one.
        const bool server = serial::KindOfLine(e.device).network;
        return refused(device, e, server);
    }
    case serial::OpenFailure::BadAddress:
        return PortText::tr("%1 is not a network line the tool understands: it needs a host and "
                            "a port, as in rfc2217://host:port or tcp://host:port")
            .arg(device);
    case serial::OpenFailure::NameNotFound:
        return PortText::tr("%1: no such host name").arg(device);
    case serial::OpenFailure::ConnectionRefused:
        return PortText::tr("%1: the server refused the connection").arg(device);
    case serial::OpenFailure::NoAnswer:
        // The 3 s is written into the text and not taken from e, so it has to be changed along
        // with the wait itself.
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

// Each input adds one line to report, and one to faults when it is not ok(), so a check without
// trouble leaves faults empty. Say RTS was expected and DTR was followed after 2 ms: report says
// "followed DTR in 2.0 ms" and faults says "followed DTR, not RTS".
LineCheckText DescribeLineCheck(const serial::LineCheck &check)
{
    LineCheckText out;
    for (const serial::InputResult &r : check.inputs) {
        const QString input = QString::fromLatin1(serial::InputName(r.input));
        const QString followed = QString::fromLatin1(serial::OutputName(r.followed));
        const QString expected = QString::fromLatin1(serial::OutputName(r.expected));
        if (r.followed)
            out.report << PortText::tr("%1 followed %2 in %3 ms")
                              .arg(input, followed, QString::number(r.ms, 'f', 1));
        else
            out.report << (r.stuckOn ? PortText::tr("%1 followed nothing (on throughout)")
                                     : PortText::tr("%1 followed nothing"))
                              .arg(input);
        if (r.ok())
            continue;
        // The order counts: an input that followed nothing has no output to compare, and its delay
        // matters once the right output was followed. The last branch takes whatever else makes
        // ok() false and calls it lateness, so a new reason in ok() needs a branch of its own
        // here, and the 100 ms in the text must agree with its limit.
        if (!r.followed)
            out.faults << PortText::tr("%1 never followed %2: the adapter may have no %1 line")
                              .arg(input, expected);
        else if (r.followed != r.expected)
            out.faults << PortText::tr("%1 followed %2, not %3: check the wiring")
                              .arg(input, followed, expected);
        else
            out.faults << PortText::tr("%1 followed %2 only after %3 ms (more than 100 ms)")
                              .arg(input, followed, QString::number(r.ms, 'f', 1));
    }
    return out;
}

} // namespace ui
