// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "app/command_line.h"

#include "serial/line.h"
#include "ui/port_map.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace app {

namespace {

struct Tr
{
    Q_DECLARE_TR_FUNCTIONS(CommandLine)
};

// Qt's own options, which QApplication takes out of the arguments itself. Hidden from --help.
const char *const kQtValueOptions[] = {"platform",
                                       "platformpluginpath",
                                       "platformtheme",
                                       "plugin",
                                       "qwindowgeometry",
                                       "qwindowicon",
                                       "qwindowtitle",
                                       "session",
                                       "style",
                                       "stylesheet",
                                       "display",
                                       "geometry",
                                       "title",
                                       "name",
                                       "fn",
                                       "font",
                                       "bg",
                                       "background",
                                       "fg",
                                       "foreground",
                                       "btn",
                                       "button",
                                       "im",
                                       "inputstyle"};
const char *const kQtFlagOptions[] = {"reverse", "widgetcount", "sync", "nograb", "dograb"};

struct Parser
{
    QCommandLineParser parser;
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            Tr::tr("Show this help and exit.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               Tr::tr("Show the version and exit.")};
    QCommandLineOption listPorts{QStringLiteral("list-ports"),
                                 Tr::tr("Show what Com1 to Com4 stand for and every serial port "
                                        "found, then exit.")};
    std::array<QCommandLineOption, 4> com{
        QCommandLineOption(QStringLiteral("com1"), Tr::tr("Let Com1 stand for DEVICE."),
                           QStringLiteral("DEVICE")),
        QCommandLineOption(QStringLiteral("com2"), Tr::tr("Let Com2 stand for DEVICE."),
                           QStringLiteral("DEVICE")),
        QCommandLineOption(QStringLiteral("com3"), Tr::tr("Let Com3 stand for DEVICE."),
                           QStringLiteral("DEVICE")),
        QCommandLineOption(QStringLiteral("com4"), Tr::tr("Let Com4 stand for DEVICE."),
                           QStringLiteral("DEVICE")),
    };
    QCommandLineOption clearExclusive{
        QStringLiteral("clear-exclusive"),
        Tr::tr("Clear the exclusive flag that a program which ended abruptly left on DEVICE "
               "(a pseudo-terminal whose maker still runs), then exit. Needs root; touches no "
               "line and nothing a running program holds."),
        QStringLiteral("DEVICE")};
    QCommandLineOption headless{
        QStringLiteral("headless"),
        Tr::tr("Run without a window, with the settings below, then print "
               "a summary and exit: 0 every reply came, 1 a reply was "
               "missing or damaged, 3 a reply was not as --expect says, 2 the port "
               "could not be opened or stopped taking bytes, 64 bad options, 130 interrupted by "
               "Ctrl+C (128 + "
               "the signal's number).")};
    QCommandLineOption port{QStringLiteral("port"),
                            Tr::tr("With --headless: the port, Com1 to Com4 (default Com1). "
                                   "Give several --port or --device options to run several "
                                   "lines side by side; every line opens before any runs, and "
                                   "when one cannot be opened none runs."),
                            QStringLiteral("COM")};
    QCommandLineOption device{QStringLiteral("device"),
                              Tr::tr("With --headless: a device instead of a port (a path, "
                                     "rfc2217://host:port or tcp://host:port)."),
                              QStringLiteral("DEVICE")};
    QCommandLineOption rate{
        QStringLiteral("rate"),
        Tr::tr("The line rate in bits per second, any whole number from 50 to 4000000 "
               "(default: the Com's own rate, else 1200). With the window, a rate not in the "
               "list is added to it."),
        QStringLiteral("BPS")};
    QCommandLineOption framing{QStringLiteral("framing"),
                               Tr::tr("Data bits, parity and stop bits, such as 8N1 (the "
                                      "default), 7E1, 8E2 or 8M1 (parity N, E, O, M or S)."),
                               QStringLiteral("FRAMING")};
    QCommandLineOption flow{QStringLiteral("flow"),
                            Tr::tr("Flow control: none (the default), rts-cts or xon-xoff."),
                            QStringLiteral("FLOW")};
    QCommandLineOption mode{QStringLiteral("mode"),
                            Tr::tr("With --headless: single, single-receive, continuous, "
                                   "continuous-receive, or the mode's name in the window "
                                   "(default single)."),
                            QStringLiteral("MODE")};
    QCommandLineOption bytes{QStringLiteral("bytes"),
                             Tr::tr("With --headless: the byte values, as typed in the window "
                                    "(default \"0\")."),
                             QStringLiteral("LIST")};
    QCommandLineOption pause{QStringLiteral("pause"),
                             Tr::tr("With --headless: milliseconds between cycles (default 100)."),
                             QStringLiteral("MS")};
    QCommandLineOption cycles{QStringLiteral("cycles"),
                              Tr::tr("With --headless, continuous modes: stop after N cycles."),
                              QStringLiteral("N")};
    QCommandLineOption duration{QStringLiteral("for"),
                                Tr::tr("With --headless, continuous modes: stop after DURATION "
                                       "(such as 30s, 500ms, 2m, 1h)."),
                                QStringLiteral("DURATION")};
    QCommandLineOption breakMs{QStringLiteral("break"),
                               Tr::tr("With --headless: send a BREAK of MS milliseconds (such "
                                      "as 250) before the first cycle."),
                               QStringLiteral("MS")};
    QCommandLineOption pulse{QStringLiteral("pulse"),
                             Tr::tr("With --headless: before the first cycle, switch RTS or DTR "
                                    "for a width from 10ms to 10s and back, such as dtr:100ms."),
                             QStringLiteral("LINE:WIDTH")};
    QCommandLineOption checkLines{
        QStringLiteral("check-lines"),
        Tr::tr("With --headless: instead of a run, switch RTS and DTR through their four "
               "states and report which input (CTS, DSR, DCD, RI) followed which, and how "
               "fast: 0 when every input followed as the wiring says within 100 ms, 1 when "
               "one did not.")};
    QCommandLineOption wiring{QStringLiteral("wiring"),
                              Tr::tr("With --check-lines: loopback-plug (RTS to CTS, DTR to DSR "
                                     "and DCD; the default), dtr-dsr, or none (only report)."),
                              QStringLiteral("WIRING")};
    QCommandLineOption expect{
        QStringLiteral("expect"),
        Tr::tr("With --headless: what each byte should get back: echo (the same byte), a list "
               "as long as --bytes, one value for every byte, or any (the default). A reply "
               "that differs exits 3."),
        QStringLiteral("EXPECT")};
    QCommandLineOption pattern{
        QStringLiteral("pattern"),
        Tr::tr("With --headless: send a pattern instead of --bytes: 0x55, counting (0 to 255), "
               "prbs7 or prbs15; with --expect echo the summary gives the bit error rate."),
        QStringLiteral("PATTERN")};
    QCommandLineOption count{QStringLiteral("count"),
                             Tr::tr("With --pattern: how many bytes (default: one period)."),
                             QStringLiteral("N")};
    QCommandLineOption log{QStringLiteral("log"),
                           Tr::tr("With --headless: write the per-byte trace (as --trace, or "
                                  "JSON lines with --json) into FILE, which is replaced."),
                           QStringLiteral("FILE")};
    QCommandLineOption trace{QStringLiteral("trace"),
                             Tr::tr("Print one line per byte: time, direction, value, and for a "
                                    "reply its time since the byte was sent.")};
    QCommandLineOption json{QStringLiteral("json"),
                            Tr::tr("Print the trace and the summary as JSON lines.")};
    std::vector<QCommandLineOption> qtOptions;

    Parser()
    {
        // -platform, -style: Qt's options are single-dash words.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.setApplicationDescription(
            Tr::tr("Sends byte values over an RS-232 serial line and shows the replies.\n"
                   "Com1 to Com4 stand for the serial ports found on this machine, unless a\n"
                   "--comN option, ORVANE_COMn in the environment or the configuration file\n"
                   "$XDG_CONFIG_HOME/orvane-rs232c/ports.conf (Com1=DEVICE) says otherwise, in\n"
                   "that order. Stable names such as /dev/serial/by-id/... are best.\n"
                   "A DEVICE may also be a serial port on another machine, behind a serial\n"
                   "device server: rfc2217://host:port (RFC 2217) or tcp://host:port (raw TCP).\n"
                   "\n"
                   "Keys in the window: F5 or Ctrl+Return Start, Esc or F6 Stop, F7 DTR,\n"
                   "F8 RTS, Ctrl+L the byte list, Ctrl+1..Ctrl+4 pick a port, Ctrl+M / Ctrl+B\n"
                   "open the mode / rate list, F1 About. The man page has the rest."));
        parser.addOption(help);
        parser.addOption(version);
        parser.addOption(listPorts);
        parser.addOption(clearExclusive);
        for (const auto &o : com)
            parser.addOption(o);
        for (const auto *o :
             {&headless, &port,   &device,  &rate,     &framing, &flow,  &mode,
              &bytes,    &pause,  &cycles,  &duration, &breakMs, &pulse, &checkLines,
              &wiring,   &expect, &pattern, &count,    &log,     &trace, &json})
            parser.addOption(*o);
        for (const char *name : kQtValueOptions)
            qtOptions.emplace_back(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        for (const char *name : kQtFlagOptions)
            qtOptions.emplace_back(QString::fromLatin1(name));
        for (auto &o : qtOptions) {
            o.setFlags(QCommandLineOption::HiddenFromHelp);
            parser.addOption(o);
        }
    }
};

} // namespace

bool CommandLine::anyCom() const
{
    for (const QString &c : com) {
        if (!c.isEmpty())
            return true;
    }
    return false;
}

CommandLine ParseCommandLine(const QStringList &args)
{
    Parser p;
    CommandLine out;
    if (!p.parser.parse(args)) {
        out.action = CommandLine::Action::Error;
        out.error = p.parser.errorText();
        return out;
    }
    if (!p.parser.positionalArguments().isEmpty()) {
        out.action = CommandLine::Action::Error;
        out.error = Tr::tr("Unexpected argument '%1'.").arg(p.parser.positionalArguments().first());
        return out;
    }
    for (std::size_t i = 0; i < out.com.size(); ++i) {
        out.com[i] = p.parser.value(p.com[i]);
        if (p.parser.isSet(p.com[i]) && out.com[i].trimmed().isEmpty()) {
            out.action = CommandLine::Action::Error;
            out.error = Tr::tr("--com%1 needs a device, such as /dev/ttyUSB0.").arg(i + 1);
            return out;
        }
    }
    out.qtPlatformGiven = p.parser.isSet(QStringLiteral("platform"));
    out.trace = p.parser.isSet(p.trace);
    out.json = p.parser.isSet(p.json);
    const std::pair<QString *, const QCommandLineOption *> runOptions[]
        = {{&out.mode, &p.mode},       {&out.bytes, &p.bytes},       {&out.pause, &p.pause},
           {&out.cycles, &p.cycles},   {&out.duration, &p.duration}, {nullptr, &p.port},
           {nullptr, &p.device},       {&out.breakMs, &p.breakMs},   {&out.pulse, &p.pulse},
           {&out.wiring, &p.wiring},   {nullptr, &p.checkLines},     {&out.expect, &p.expect},
           {&out.pattern, &p.pattern}, {&out.count, &p.count},       {&out.log, &p.log}};
    const bool headless = p.parser.isSet(p.headless);
    // The line settings are for the window too; a value that is no setting opens nothing.
    out.rate = p.parser.value(p.rate).trimmed();
    out.framing = p.parser.value(p.framing).trimmed();
    out.flow = p.parser.value(p.flow).trimmed();
    if (p.parser.isSet(p.rate) && !ui::ParseRate(out.rate)) {
        out.action = CommandLine::Action::Error;
        out.error = Tr::tr("--rate takes a whole number of bits per second from %1 to %2, not "
                           "'%3'.")
                        .arg(serial::kMinRate)
                        .arg(serial::kMaxRate)
                        .arg(out.rate);
        return out;
    }
    if (p.parser.isSet(p.framing) && !serial::ParseFraming(out.framing.toStdString())) {
        out.action = CommandLine::Action::Error;
        out.error = Tr::tr("--framing takes data bits 5 to 8, parity N, E, O, M or S and stop "
                           "bits 1 or 2, such as 8N1 or 7E1, not '%1'.")
                        .arg(out.framing);
        return out;
    }
    if (p.parser.isSet(p.flow) && !serial::ParseFlow(out.flow.toStdString())) {
        out.action = CommandLine::Action::Error;
        out.error = Tr::tr("--flow takes none, rts-cts or xon-xoff, not '%1'.").arg(out.flow);
        return out;
    }
    // The window's own defaults: Com1, "Single Transmit", "0", 100 ms.
    out.mode = QStringLiteral("single");
    out.bytes = QStringLiteral("0");
    out.pause = QStringLiteral("100");
    for (const auto &[value, option] : runOptions) {
        if (!p.parser.isSet(*option))
            continue;
        if (!headless) {
            out.action = CommandLine::Action::Error;
            out.error = Tr::tr("--%1 is for runs without a window: add --headless.")
                            .arg(option->names().constFirst());
            return out;
        }
        if (value)
            *value = p.parser.value(*option);
    }
    out.checkLines = p.parser.isSet(p.checkLines);
    out.bytesGiven = p.parser.isSet(p.bytes);
    out.ports = p.parser.values(p.port);
    out.devices = p.parser.values(p.device);
    if (p.parser.isSet(p.help))
        out.action = CommandLine::Action::Help;
    else if (p.parser.isSet(p.version))
        out.action = CommandLine::Action::Version;
    else if (p.parser.isSet(p.listPorts))
        out.action = CommandLine::Action::ListPorts;
    else if (p.parser.isSet(p.clearExclusive)) {
        out.action = CommandLine::Action::ClearExclusive;
        out.clearExclusive = p.parser.value(p.clearExclusive);
    } else if (headless)
        out.action = CommandLine::Action::Headless;
    return out;
}

QString CommandLineHelp()
{
    Parser p;
    return p.parser.helpText();
}

} // namespace app
