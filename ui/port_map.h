// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// What Com1..Com4 stand for on this machine. In order of precedence: the command line
// (--com1 DEVICE), the environment (ORVANE_COM1), the configuration file (Com1=DEVICE), then
// the serial ports found, numbered as the system numbers them. The program hands in what it
// was given; the file and the ports found are looked at again at every question, so an
// adapter plugged in after start-up is found when the user picks a port.

#include "serial/port.h"

#include <QList>
#include <QString>

#include <array>
#include <functional>
#include <optional>

namespace ui {

// A serial port present on the machine.
struct FoundPort
{
    QString device; // /dev/ttyUSB0
    QString stableName; // /dev/serial/by-id/usb-..., empty when there is none
    QString description; // "FT232R USB UART"
    QString serialNumber;
    bool systemConsole = false; // the kernel's console is on it: listed, never usable

    // The name to open and to show: the stable one where there is one.
    QString preferredName() const { return stableName.isEmpty() ? device : stableName; }
};

// The serial ports present, numbered as the system numbers them: on-board UARTs that really
// exist first (an 8250 node with no UART behind it is no port), then USB adapters, ACM
// devices and the others, each in the order of their numbers. A system console is listed,
// marked. Opens no device.
QList<FoundPort> ListSerialPorts();

// A terminal device as the kernel's device list shows it, before it is judged a port.
struct TerminalDevice
{
    FoundPort port;
    bool hasHardware = false; // a parent device: not a virtual terminal, console or ptmx
    QString uartType; // sysfs "type" of a serial-core port ("0": no UART behind the node)
};

// The ports among the terminal devices, in their order (what ListSerialPorts does with the
// kernel's list).
QList<FoundPort> SerialPortsAmong(const QList<TerminalDevice> &devices);

enum class PortSource { None, CommandLine, Environment, ConfigFile, Automatic };

struct ComAssignment
{
    QString device; // empty: no device stands behind this Com
    PortSource source = PortSource::None;
    FoundPort found; // what the ports found say about the device, when it is one of them
};

// A rate as the user writes it: a whole number of bits per second from serial::kMinRate to
// serial::kMaxRate.
std::optional<int> ParseRate(const QString &text);

// The line settings of a Com: its own rate (if it has one: otherwise the rate list's), its
// framing and flow control. Where each comes from, by the same precedence as the device.
struct LineChoice
{
    std::optional<int> rate;
    serial::Framing framing;
    serial::Flow flow = serial::Flow::None;
    QStringList problems; // values of the environment or the file that were not understood
    // Where each came from ("the command line", "the environment", "<file> (Com1)"), empty
    // for the default: a setting the line refuses is undone there.
    QString rateFrom, framingFrom, flowFrom;

    // The settings a line opens with at `rate` (the rate list's, or the Com's own).
    serial::LineSettings at(int bitsPerSecond) const { return {bitsPerSecond, framing, flow}; }
};

// Line settings given for every Com in one place (the command line, the environment), each
// read into its value; one given that is no value of its setting is kept as it was typed, so
// that it is named wherever it would apply, and nothing runs at what was not asked.
struct GivenLine
{
    std::optional<int> rate;
    std::optional<serial::Framing> framing;
    std::optional<serial::Flow> flow;
    QString badRate, badFraming, badFlow; // given, not understood
};
GivenLine ReadGivenLine(const QString &rate, const QString &framing, const QString &flow);

class PortMap
{
public:
    struct Given
    {
        std::array<QString, serial::kPortCount> commandLine;
        std::array<QString, serial::kPortCount> environment;
        GivenLine commandLineLine; // --rate, --framing, --flow
        GivenLine environmentLine; // ORVANE_RATE, ORVANE_FRAMING, ORVANE_FLOW
        QString configFile; // $XDG_CONFIG_HOME/orvane-rs232c/ports.conf
    };
    using Lister = std::function<QList<FoundPort>()>;

    explicit PortMap(Given given, Lister lister = &ListSerialPorts);

    // What Com `index` (0..3) stands for now. Looks for ports only when no explicit choice
    // names a device, unless `withDetails` asks for what is known of the device.
    ComAssignment resolve(int index, bool withDetails = false) const;
    std::array<ComAssignment, serial::kPortCount> resolveAll() const;

    // The serial ports present, in their order.
    QList<FoundPort> found() const;

    // Writes `device` for Com `index` to the configuration file (empty: the Com is chosen
    // automatically again). The file is replaced atomically; nothing else is written. On
    // failure returns false and says why in `error`.
    bool choose(int index, const QString &device, QString *error);

    // The value of the configuration file for Com `index`, or empty.
    QString configured(int index) const;

    // The line settings of Com `index`: command line, then environment, then the file
    // (Com1\rate, Com1\framing, Com1\flow), then 8N1 without flow control and the rate list's
    // rate.
    LineChoice lineChoice(int index) const;

    // Writes Com `index`'s own line settings to the configuration file; what equals the
    // default (no rate of its own, 8N1, no flow control) is removed from it.
    bool chooseLine(int index, const std::optional<int> &rate, const serial::Framing &framing,
                    serial::Flow flow, QString *error);

    // Why the configuration file is not read, or empty when it is read (or does not exist).
    // Only a regular file of this user of at most SettingsFile::kLimit bytes is read: a FIFO
    // there would hold the program, a link or another user's file may have been planted, and
    // a huge file is no configuration of ours.
    QString configProblem() const;

    const Given &given() const { return m_given; }

private:
    Given m_given;
    Lister m_lister;
};

// What is wrong with `device` as a choice for a Com, in a sentence, or empty when it is a
// terminal device or a well-formed network line. Opens nothing.
QString DeviceChoiceProblem(const QString &device);

// The tooltip of one Com: the device, its stable name and description, and where the choice
// came from; or that no device stands behind it. `line`: its line settings in short form
// ("250000 7E1 RTS/CTS"), said when not empty.
QString DescribeCom(int index, const ComAssignment &assignment, const QString &configFile,
                    const QString &line = {});

} // namespace ui
