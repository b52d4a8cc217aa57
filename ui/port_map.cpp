// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "ui/port_map.h"

#include "serial/net_line.h"
#include "serial/system.h"
#include "ui/settings_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libudev.h>
#include <memory>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace ui {

// Ports are enumerated with libudev rather than QSerialPortInfo: Qt's enumeration opens
// every 8250 node to ask whether a UART is behind it, which raises the lines of an unused
// port and touches the system console. The kernel says the same in sysfs ("type" 0: no
// UART), without opening anything.

namespace {

// Decides which device and which line settings stand behind a Com, and puts the answer into words.
// Ports read from udev are filtered and sorted, then handed in that order to the Coms that neither
// the command line, the environment nor the settings file names. The settings file is opened
// afresh by each method that needs it, so the object keeps just what it was given and the function
// that lists ports. Choices go back to that file under the same key helpers the lookups use.
struct Tr
{
    Q_DECLARE_TR_FUNCTIONS(PortMap)
};

// 0 on-board UARTs, 1 USB adapters, 2 ACM devices, 3 the others.
int groupOf(const QString &device)
{
    const QString name = QFileInfo(device).fileName();
    static const char *const onBoard[] = {"ttyS",   "ttyAMA", "ttymxc", "ttyO",  "ttySAC",
                                          "ttyTHS", "ttyMSM", "ttyLP",  "ttyPS", "ttyHS"};
    if (name.startsWith(u"ttyUSB"))
        return 1;
    if (name.startsWith(u"ttyACM"))
        return 2;
    // A digit must follow the prefix because some prefixes begin others: ttySAC0 starts with ttyS,
    // but its next character is A, so the loop goes on until ttySAC matches with 0 after it.
    for (const char *prefix : onBoard) {
        const QString p = QString::fromLatin1(prefix);
        if (name.startsWith(p) && name.size() > p.size() && name[p.size()].isDigit())
            return 0;
    }
    return 3;
}

// "ttyS10" sorts after "ttyS2": the name's letters, then its number.
std::tuple<int, QString, long> orderOf(const QString &device)
{
    const QString name = QFileInfo(device).fileName();
    // Walks back over the trailing digits, so digits ends as the length of the letters: for
    // ttyUSB12 it stops at 6, which gives {1, "ttyUSB", 12}.
    qsizetype digits = name.size();
    while (digits > 0 && name[digits - 1].isDigit())
        --digits;
    // The tuple compares group, then letters, then number, so ttyAMA0 comes before ttyS0 inside
    // group 0. A name without a trailing number gets -1 and goes before numbered ones with the
    // same letters.
    return {groupOf(device), name.left(digits),
            digits < name.size() ? name.mid(digits).toLong() : -1};
}

QString property(udev_device *dev, const char *key)
{
    const char *value = udev_device_get_property_value(dev, key);
    return value ? QString::fromUtf8(value).replace(u'_', u' ') : QString();
}

// Two paths match by text or after links are resolved, so a by-id link and the /dev/ttyUSB0 it
// points at count as one device. canonicalFilePath() is empty for a path that does not exist;
// without the check on ra, two different missing paths would compare equal.
bool sameDevice(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    const QString ra = QFileInfo(a).canonicalFilePath();
    const QString rb = QFileInfo(b).canonicalFilePath();
    return a == b || (!ra.isEmpty() && ra == rb);
}

QString settingKey(int index)
{
    return QStringLiteral("Com%1").arg(index + 1);
}

QString lineKey(int index, const char *what)
{
    return settingKey(index) + u'/' + QString::fromLatin1(what);
}

} // namespace

QList<FoundPort> SerialPortsAmong(const QList<TerminalDevice> &devices)
{
    QList<FoundPort> ports;
    for (const TerminalDevice &d : devices) {
        // An empty uartType passes, since drivers outside the serial core, such as those of USB
        // adapters, have no such attribute. trimmed() drops a line end that would keep "0" from
        // matching.
        if (d.hasHardware && d.uartType.trimmed() != u"0")
            ports.append(d.port);
    }
    std::stable_sort(ports.begin(), ports.end(), [](const FoundPort &a, const FoundPort &b) {
        return orderOf(a.device) < orderOf(b.device);
    });
    return ports;
}

// Collects what SerialPortsAmong() needs to judge and sort. The udev handles sit in unique_ptrs
// with their unref functions, and scan is declared after context so that it is released first.
// When udev cannot be set up, the list is empty, as on a machine without ports.
QList<FoundPort> ListSerialPorts()
{
    QList<TerminalDevice> devices;
    const std::unique_ptr<udev, decltype(&udev_unref)> context(udev_new(), &udev_unref);
    if (!context)
        return {};
    const std::unique_ptr<udev_enumerate, decltype(&udev_enumerate_unref)> scan(
        udev_enumerate_new(context.get()), &udev_enumerate_unref);
    if (!scan)
        return {};
    udev_enumerate_add_match_subsystem(scan.get(), "tty");
    udev_enumerate_scan_devices(scan.get());
    udev_list_entry *entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(scan.get()))
    {
        const std::unique_ptr<udev_device, decltype(&udev_device_unref)> dev(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)),
            &udev_device_unref);
        // A device can go away between the scan and this lookup, as when an adapter is pulled; it
        // is left out and the walk goes on.
        if (!dev)
            continue;
        const char *node = udev_device_get_devnode(dev.get());
        if (!node)
            continue;
        TerminalDevice d;
        // Virtual terminals, the console, ptmx have no parent device.
        d.hasHardware = udev_device_get_parent(dev.get()) != nullptr;
        if (const char *type = udev_device_get_sysattr_value(dev.get(), "type"))
            d.uartType = QString::fromLatin1(type);
        FoundPort &port = d.port;
        port.device = QString::fromUtf8(node);
        port.systemConsole = serial::IsSystemConsole(udev_device_get_devnum(dev.get()));
        // A node can have several links; the by-id one names the adapter itself and stays the same
        // when the ttyUSB number changes. If several match, the last one seen is kept.
        udev_list_entry *link = nullptr;
        udev_list_entry_foreach(link, udev_device_get_devlinks_list_entry(dev.get()))
        {
            const QString name = QString::fromUtf8(udev_list_entry_get_name(link));
            if (name.startsWith(u"/dev/serial/by-id/"))
                port.stableName = name;
        }
        port.description = property(dev.get(), "ID_MODEL_FROM_DATABASE");
        if (port.description.isEmpty())
            port.description = property(dev.get(), "ID_MODEL");
        port.serialNumber = property(dev.get(), "ID_SERIAL_SHORT");
        devices.append(d);
    }
    return SerialPortsAmong(devices);
}

PortMap::PortMap(Given given, Lister lister)
    : m_given(std::move(given)), m_lister(std::move(lister))
{ }

QString PortMap::configProblem() const
{
    return SettingsFile(m_given.configFile).problem();
}

QString PortMap::configured(int index) const
{
    return SettingsFile(m_given.configFile).value(settingKey(index)).toString().trimmed();
}

std::optional<int> ParseRate(const QString &text)
{
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok);
    if (!ok || v < serial::kMinRate || v > serial::kMaxRate)
        return std::nullopt;
    return static_cast<int>(v);
}

// Each text has three outcomes: blank leaves both members empty, a good value fills the optional,
// a bad one leaves the optional empty and keeps the trimmed text. lineChoice() needs this to tell
// a setting not given from one not understood.
GivenLine ReadGivenLine(const QString &rate, const QString &framing, const QString &flow)
{
    GivenLine g;
    const QString r = rate.trimmed(), fr = framing.trimmed(), fl = flow.trimmed();
    if (!r.isEmpty() && !(g.rate = ParseRate(r)))
        g.badRate = r;
    if (!fr.isEmpty() && !(g.framing = serial::ParseFraming(fr.toStdString())))
        g.badFraming = fr;
    if (!fl.isEmpty() && !(g.flow = serial::ParseFlow(fl.toStdString())))
        g.badFlow = fl;
    return g;
}

LineChoice PortMap::lineChoice(int index) const
{
    LineChoice c;
    const SettingsFile settings(m_given.configFile);
    const QString inFile = Tr::tr("%1 (Com%2)").arg(m_given.configFile).arg(index + 1);
    const GivenLine fromFile = ReadGivenLine(settings.value(lineKey(index, "rate")).toString(),
                                             settings.value(lineKey(index, "framing")).toString(),
                                             settings.value(lineKey(index, "flow")).toString());
    const QString commandLine = Tr::tr("the command line"), environment = Tr::tr("the environment");
    // The first of command line, environment and file that says anything, understood or not.
    const auto pick = [&](auto GivenLine::*value, QString GivenLine::*bad, auto &out, QString &from,
                          const auto &problem) {
        // The braces need three pairs of one type, so fromFile has to be const like the members
        // reached through this const method.
        for (const auto &[given, place] :
             {std::pair{&m_given.commandLineLine, commandLine},
              std::pair{&m_given.environmentLine, environment}, std::pair{&fromFile, inFile}}) {
            if (given->*value) {
                out = *(given->*value);
                from = place;
                return;
            }
            if (!(given->*bad).isEmpty()) {
                from = place;
                c.problems << problem(given->*bad, place);
                return;
            }
        }
    };
    pick(&GivenLine::rate, &GivenLine::badRate, c.rate, c.rateFrom,
         [](const QString &text, const QString &place) {
             return Tr::tr("the rate '%1' in %2 is not a whole number from %3 to %4")
                 .arg(text, place)
                 .arg(serial::kMinRate)
                 .arg(serial::kMaxRate);
         });
    pick(&GivenLine::framing, &GivenLine::badFraming, c.framing, c.framingFrom,
         [](const QString &text, const QString &place) {
             return Tr::tr("the framing '%1' in %2 is not one such as 8N1 or 7E1").arg(text, place);
         });
    pick(&GivenLine::flow, &GivenLine::badFlow, c.flow, c.flowFrom,
         [](const QString &text, const QString &place) {
             return Tr::tr("the flow control '%1' in %2 is not none, rts-cts or xon-xoff")
                 .arg(text, place);
         });
    return c;
}

bool PortMap::chooseLine(int index, const std::optional<int> &rate, const serial::Framing &framing,
                         serial::Flow flow, QString *error)
{
    SettingsFile file(m_given.configFile);
    // Removing a default instead of writing it also clears an older value: after 7E1, choosing 8N1
    // deletes the framing key, and lineChoice() falls back to its default.
    const auto keep = [&](const char *what, bool isDefault, const QString &value) {
        if (isDefault)
            file.remove(lineKey(index, what));
        else
            file.setValue(lineKey(index, what), value);
    };
    keep("rate", !rate, rate ? QString::number(*rate) : QString());
    keep("framing", framing == serial::Framing{},
         QString::fromStdString(serial::FramingText(framing)));
    keep("flow", flow == serial::Flow::None, QString::fromLatin1(serial::FlowName(flow)));
    return file.save(error);
}

QList<FoundPort> PortMap::found() const
{
    // An empty std::function would throw when called, so a map built without a lister finds no
    // ports.
    return m_lister ? m_lister() : QList<FoundPort>{};
}

// The first pass settles the Coms named explicitly and has to finish before the second, since a
// port may be claimed by a later Com. With ttyUSB0 and ttyUSB1 found and only Com3 set, to
// ttyUSB0, Com1 gets ttyUSB1, and Com2 and Com4 stay without a device.
std::array<ComAssignment, serial::kPortCount> PortMap::resolveAll() const
{
    std::array<ComAssignment, serial::kPortCount> out;
    for (int i = 0; i < serial::kPortCount; ++i) {
        ComAssignment &a = out[static_cast<std::size_t>(i)];
        if (!m_given.commandLine[static_cast<std::size_t>(i)].isEmpty())
            a = {m_given.commandLine[static_cast<std::size_t>(i)], PortSource::CommandLine, {}};
        else if (!m_given.environment[static_cast<std::size_t>(i)].isEmpty())
            a = {m_given.environment[static_cast<std::size_t>(i)], PortSource::Environment, {}};
        else if (const QString file = configured(i); !file.isEmpty())
            a = {file, PortSource::ConfigFile, {}};
    }
    const QList<FoundPort> ports = found();
    // The ports found go, in their order, to the Coms that nothing else names; a device that
    // a Com names explicitly is not handed out again.
    qsizetype next = 0;
    // The Coms share next, which only moves forward, so a port handed out or passed over is not
    // offered to a later Com.
    for (ComAssignment &a : out) {
        if (a.source != PortSource::None) {
            for (const FoundPort &p : ports) {
                if (sameDevice(a.device, p.device))
                    a.found = p;
            }
            continue;
        }
        while (next < ports.size()) {
            const FoundPort &p = ports[next++];
            if (p.systemConsole)
                continue; // opening it would be refused: no Com stands for it by itself
            // Automatic Coms are left out of the comparison because next has already moved past
            // their ports. sameDevice() also catches a Com that names this port by its by-id link.
            const bool taken = std::any_of(out.begin(), out.end(), [&](const ComAssignment &o) {
                return o.source != PortSource::None && o.source != PortSource::Automatic
                    && sameDevice(o.device, p.device);
            });
            if (!taken) {
                a = {p.preferredName(), PortSource::Automatic, p};
                break;
            }
        }
    }
    return out;
}

// An index outside the Coms gives an empty assignment. The short way below must keep the
// precedence of resolveAll(), or a Com would change its device when details are asked for.
ComAssignment PortMap::resolve(int index, bool withDetails) const
{
    if (index < 0 || index >= serial::kPortCount)
        return {};
    const auto i = static_cast<std::size_t>(index);
    if (!withDetails) {
        // The usual case, and the one start-up takes: no search for ports when the Com is
        // named explicitly.
        if (!m_given.commandLine[i].isEmpty())
            return {m_given.commandLine[i], PortSource::CommandLine, {}};
        if (!m_given.environment[i].isEmpty())
            return {m_given.environment[i], PortSource::Environment, {}};
        if (const QString file = configured(index); !file.isEmpty())
            return {file, PortSource::ConfigFile, {}};
    }
    // An automatic Com cannot be settled alone: its port depends on what the Coms before it took
    // and on what the others name.
    return resolveAll()[i];
}

bool PortMap::choose(int index, const QString &device, QString *error)
{
    SettingsFile file(m_given.configFile);
    if (device.trimmed().isEmpty())
        file.remove(settingKey(index));
    else
        file.setValue(settingKey(index), device.trimmed());
    return file.save(error);
}

// Network lines are sorted out first, because they are not paths and stat() would report them as
// missing.
QString DeviceChoiceProblem(const QString &device)
{
    const std::string name = device.trimmed().toStdString();
    if (serial::KindOfLine(name).network) {
        if (!net::ParseTarget(name))
            return Tr::tr("%1 is not a network line the tool understands: it needs a host and "
                          "a port, as in rfc2217://host:port or tcp://host:port.")
                .arg(device);
        return {};
    }
    struct stat st
    {
    };
    // stat() follows links, so a by-id name is judged by the node it leads to.
    if (::stat(name.c_str(), &st) != 0)
        return Tr::tr("%1 does not exist (now).").arg(device);
    if (!S_ISCHR(st.st_mode) || serial::KindOfDevice(st.st_rdev) == serial::DeviceKind::Other)
        return Tr::tr("%1 is not a terminal device.").arg(device);
    return {};
}

// Lines are collected and joined at the end, so an unknown detail leaves no blank line. When the
// device is not among the ports found, the empty fields of a.found make the tests below skip.
QString DescribeCom(int index, const ComAssignment &a, const QString &configFile,
                    const QString &line)
{
    const QString com = QStringLiteral("Com%1").arg(index + 1);
    if (a.device.isEmpty())
        return Tr::tr("%1: no device stands behind it. Right-click to choose one.").arg(com);
    QStringList lines;
    lines << (line.isEmpty() ? QStringLiteral("%1: %2").arg(com, a.device)
                             : QStringLiteral("%1 \u2014 %2, %3").arg(com, a.device, line));
    switch (serial::KindOfLine(a.device.toStdString()).kind) {
    case serial::LineKind::RawTcp:
        lines << Tr::tr("A raw TCP port on another machine: only bytes travel; the line rate, "
                        "RTS and DTR do not reach the far port.");
        break;
    case serial::LineKind::Rfc2217:
        lines << Tr::tr("A serial port on another machine (RFC 2217): the line rate, the "
                        "framing, the flow control, RTS and DTR are set on the far port.");
        break;
    case serial::LineKind::Terminal:
        break;
    }
    const FoundPort &p = a.found;
    if (p.systemConsole)
        lines << Tr::tr("A system console: not usable.");
    // The found port may go by another name than the assigned one: for a Com assigned its by-id
    // link, the node /dev/ttyUSB0 is added here, and the stable name is skipped below as already
    // shown.
    if (!p.device.isEmpty() && p.device != a.device)
        lines << p.device;
    if (!p.stableName.isEmpty() && p.stableName != a.device)
        lines << p.stableName;
    if (!p.description.isEmpty())
        lines << (p.serialNumber.isEmpty()
                      ? p.description
                      : Tr::tr("%1, serial number %2").arg(p.description, p.serialNumber));
    switch (a.source) {
    case PortSource::CommandLine:
        lines << Tr::tr("Given on the command line (--com%1).").arg(index + 1);
        break;
    case PortSource::Environment:
        lines << Tr::tr("Given in the environment (ORVANE_COM%1).").arg(index + 1);
        break;
    case PortSource::ConfigFile:
        lines << Tr::tr("Chosen in %1.").arg(configFile);
        break;
    case PortSource::Automatic:
        lines << Tr::tr("Found on this machine; right-click to choose another.");
        break;
    case PortSource::None:
        break;
    }
    return lines.join(u'\n');
}

} // namespace ui
