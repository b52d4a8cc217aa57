// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "app/command_line.h"

#include "serial/line.h"
#include "ui/byte_list.h"
#include "ui/port_map.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <sys/ioctl.h>

namespace app {

namespace {

// Turns the argument list into a CommandLine that names one action and carries the settings for
// it. ParseCommandLine builds a Parser, which declares and registers the options, lets Qt split
// the arguments, checks the settings shared with the window, and gathers the texts of a headless
// run in a RawRun. parseRun then converts that RawRun into typed RunOptions, stopping at the first
// check that fails. A failure is returned as Action::Error with a text, so printing and exiting
// are left to the caller. The devices must be stored in the RunOptions before parseRun is called,
// because they decide whether Com1 is used by default.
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
// These take no value, so they are kept apart from the list above. An option that takes a value
// consumes the next word: in "-style fusion" the word "fusion" belongs to -style, and if -style
// were listed here it would be left as a positional argument, which ParseCommandLine refuses.
const char *const kQtFlagOptions[] = {"reverse", "widgetcount", "sync", "nograb", "dograb"};

// The option objects serve twice: the constructor registers them with the QCommandLineParser, and
// ParseCommandLine later passes the same objects to isSet and value to ask for the result. A new
// option needs a member here and a place in the constructor's registration list; one meant only
// for headless runs also needs a row in the runOptions table of ParseCommandLine.
struct Parser
{
    QCommandLineParser parser;
    // Declared as an ordinary option, like the version below, so that parsing merely records it.
    // ParseCommandLine turns it into an Action, and CommandLineHelp supplies the text.
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            Tr::tr("Show this help and exit.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               Tr::tr("Show the version and exit.")};
    QCommandLineOption listPorts{QStringLiteral("list-ports"),
                                 Tr::tr("Show what Com1 to Com4 stand for and every serial port "
                                        "found, then exit.")};
    // The order matters: element i is read into CommandLine::com[i], so index 0 must stay --com1.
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
               "missing or damaged, 3 a reply was not as --expect says, 4 otherwise a pass but "
               "the line was lost and came back (--on-unplug wait), 2 the port "
               "could not be opened or stopped taking bytes, 64 bad options, 130 interrupted by "
               "Ctrl+C (128 + "
               "the signal's number).")};
    // May be repeated, so it is read with values, which returns every occurrence, and not with
    // value, which returns just the last one. The same holds for --device.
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
    // No default is registered with the parser, here or for the framing and the flow. Without the
    // option the text is empty, and ReadGivenLine receives it that way, so a setting that was not
    // given can still be told from one that was.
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
    // The default named in the help text is not known to the parser: it is the initial value in
    // RawRun, which stays when the option is absent. The same goes for --bytes and --pause, so a
    // changed default must be changed in both places.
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
    QCommandLineOption onUnplug{
        QStringLiteral("on-unplug"),
        Tr::tr("With --headless: when the device is lost (unplugged, hung up, the connection "
               "dropped), stop (the default: port trouble, exit 2) or wait for the same device "
               "to come back and go on; wait=DURATION gives up after that long."),
        QStringLiteral("stop|wait[=DURATION]")};
    QCommandLineOption lowLatency{
        QStringLiteral("low-latency"),
        Tr::tr("With --headless: ask the driver to hand received bytes over at once (an FTDI "
               "adapter's latency timer goes to 1 ms), for the run; put back at the end.")};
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
    QCommandLineOption format{
        QStringLiteral("format"),
        Tr::tr("With --headless and --trace or --log: write each value in hex (0x41), "
               "dec (65) or ascii (A; control characters by name, such as "
               "LF), as the window's exchanges show them; by default both "
               "decimal and hex."),
        QStringLiteral("hex|dec|ascii")};
    QCommandLineOption json{QStringLiteral("json"),
                            Tr::tr("Print the trace and the summary as JSON lines.")};
    std::vector<QCommandLineOption> qtOptions;

    // Registers the options in the order in which --help is to list them. An option left out here
    // would be reported as unknown by parse, even though its member exists.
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
        // Pointers are listed so that the loop refers to the members themselves. The sequence is
        // the order in the help text and has no effect on how arguments are read.
        for (const auto *o :
             {&headless, &port,   &device,   &rate,    &framing, &flow,       &mode,       &bytes,
              &pause,    &cycles, &duration, &breakMs, &pulse,   &checkLines, &wiring,     &expect,
              &pattern,  &count,  &log,      &trace,   &json,    &onUnplug,   &lowLatency, &format})
            parser.addOption(*o);
        // Qt's options have to be known to this parser as well, or parse would fail on them as
        // unknown. Their names must not clash with those registered above, since addOption refuses
        // a name that is already taken.
        for (const char *name : kQtValueOptions)
            qtOptions.emplace_back(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        for (const char *name : kQtFlagOptions)
            qtOptions.emplace_back(QString::fromLatin1(name));
        for (auto &o : qtOptions) {
            // The flag has to be set before addOption, because the parser keeps its own copy of
            // the option and would not see a later change.
            o.setFlags(QCommandLineOption::HiddenFromHelp);
            parser.addOption(o);
        }
    }
};

// "30s", "500ms", "2m", "1h", or plain seconds, in milliseconds; nothing when malformed.
std::optional<long long> durationMs(const QString &text)
{
    const QString t = text.trimmed();
    struct Unit
    {
        const char *suffix;
        double ms;
    };
    // The units are tried in turn, and one whose remaining text is no number is passed over. For
    // "30s", "ms" does not match, then "s" leaves "30" and gives 30 * 1000 = 30000. For "500ms",
    // "ms" leaves "500" and gives 500. The empty suffix matches any text and so must come last: it
    // reads "45" as seconds, giving 45000.
    for (const Unit &u : {Unit{"ms", 1.0}, Unit{"s", 1000.0}, Unit{"m", 60000.0},
                          Unit{"h", 3600000.0}, Unit{"", 1000.0}}) {
        const QString suffix = QString::fromLatin1(u.suffix);
        if (!t.endsWith(suffix))
            continue;
        bool ok = false;
        const double v = t.left(t.size() - suffix.size()).toDouble(&ok);
        // Zero, negative values and NaN fail the first comparison. The upper bound rejects
        // infinity and keeps the product well inside long long, where the cast would otherwise be
        // undefined. The cast drops fractions of a millisecond, while "1.5m" still gives 90000
        // because the fraction is multiplied first.
        if (ok && v > 0 && v * u.ms < 1e15)
            return static_cast<long long>(v * u.ms);
    }
    return std::nullopt;
}

// A whole number from `min` to `max` in `text` (blanks around it allowed), or nothing.
std::optional<long long> boundedNumber(const QString &text, long long min, long long max)
{
    bool ok = false;
    const long long n = text.trimmed().toLongLong(&ok);
    // Both limits are allowed values. Empty text, text with other characters and a number too
    // large for long long all leave ok false, so they give nothing, just like a number out of
    // range.
    if (!ok || n < min || n > max)
        return std::nullopt;
    return n;
}

// A run's options as typed, before they are checked.
struct RawRun
{
    // These three start with the defaults of a run, and ParseCommandLine overwrites them only when
    // the option is present. They are therefore not empty when the user gave nothing.
    QString mode = QStringLiteral("single"), bytes = QStringLiteral("0"),
            pause = QStringLiteral("100");
    // Here an empty text means that the option was not given, and parseRun skips its checks. An
    // option given with an empty value is treated the same way.
    QString cycles, duration, breakMs, pulse, wiring, expect, pattern, count, log, onUnplug;
    QString format;
    bool json = false;
    QStringList ports;
    bool checkLines = false;
    // Needed because bytes holds "0" by default: its text alone cannot show whether --bytes was
    // typed, which matters when --pattern is given too.
    bool bytesGiven = false;
    bool lowLatency = false;
};

std::optional<engine::Mode> modeNamed(const QString &name)
{
    // Either of a mode's two names is accepted, without regard to case, and the first entry that
    // matches wins. An unknown name gives nothing, and parseRun words the message.
    for (const engine::ModeInfo &m : engine::kModes) {
        if (name.compare(QString::fromLatin1(m.caption), Qt::CaseInsensitive) == 0
            || name.compare(QString::fromLatin1(m.shortName), Qt::CaseInsensitive) == 0)
            return m.mode;
    }
    return std::nullopt;
}

// The run's options checked in turn, each with the message that names it: the whole text to
// print ("orvane-rs232c: ..."), or empty when all of them make sense together.
QString parseRun(const RawRun &raw, bool trace, RunOptions &run)
{
    // The program's name is put in front here because ParseCommandLine sets errorSaysAll for these
    // texts, which tells the caller to print them as they are.
    const auto fault = [](const QString &text) {
        return QStringLiteral("orvane-rs232c: ") + text;
    };
    const std::optional<engine::Mode> mode = modeNamed(raw.mode);
    if (!mode)
        return fault(Tr::tr("unknown mode '%1': use single, single-receive, continuous, "
                            "continuous-receive, or the mode's name in the window.")
                         .arg(raw.mode));
    run.mode = *mode;
    // The mode is settled first because later checks depend on it: --cycles and --for need a
    // continuous mode, and --expect needs one that receives.
    const engine::ModeInfo &info = engine::modeInfo(*mode);
    // The window's rules, and its messages, for the pause and the byte values.
    const ui::StartInput in = ui::ReadStartInput(raw.pause, raw.bytes);
    // Several troubles can be reported at once here, unlike in the checks below, which return at
    // the first. The two lists run in parallel: culprits[i] is what troubles[i] complains about.
    if (!in.troubles.empty()) {
        QStringList said;
        for (std::size_t i = 0; i < in.troubles.size(); ++i)
            said << ui::StartTroubleText(in.troubles[i])
                 << ui::StartCulpritText(in.troubles[i], in.culprits[i]);
        return said.join(u'\n');
    }
    run.values = std::vector<std::uint8_t>(in.values.begin(), in.values.end());
    // The interval is optional and is read without a check, which relies on the return above: it
    // must be present whenever ReadStartInput lists no trouble.
    run.pauseMs = *in.interval;
    run.bytesText = raw.bytes;
    if ((!raw.cycles.isEmpty() || !raw.duration.isEmpty()) && !info.continuous)
        return fault(Tr::tr("--cycles and --for are for the continuous modes."));
    if (!raw.cycles.isEmpty()) {
        bool ok = false;
        run.maxCycles = raw.cycles.toLongLong(&ok);
        // The limit also keeps typed values apart from the -1 that stands for no limit in
        // RunOptions: "--cycles -1" or 0 is refused and cannot turn into an endless run.
        if (!ok || run.maxCycles < 1)
            return fault(Tr::tr("--cycles needs a whole number of at least 1."));
    }
    // What comes before the first cycle, or instead of the run.
    if (!raw.breakMs.isEmpty()) {
        const std::optional<long long> ms
            = boundedNumber(raw.breakMs, serial::kMinBreakMs, serial::kMaxBreakMs);
        if (!ms)
            return fault(Tr::tr("--break takes a whole number of milliseconds from %1 to %2, "
                                "not '%3'.")
                             .arg(serial::kMinBreakMs)
                             .arg(serial::kMaxBreakMs)
                             .arg(raw.breakMs));
        // The narrowing to int relies on boundedNumber having kept the value between the two break
        // limits.
        run.breakMs = static_cast<int>(*ms);
    }
    if (!raw.pulse.isEmpty()) {
        // The text is split at the first colon: "DTR: 100ms" gives the line "dtr" and the width
        // "100ms". Without a colon the width is empty, durationMs finds no number in it, and the
        // option is refused.
        const QString line = raw.pulse.section(u':', 0, 0).trimmed().toLower();
        QString width = raw.pulse.section(u':', 1).trimmed();
        bool plain = false;
        width.toLongLong(&plain);
        // A bare number means milliseconds here, while durationMs alone would take it as seconds.
        // So "dtr:100" is passed on as "100ms" and gives 100, not 100000. A malformed width
        // becomes 0, which the lower limit below turns into the error message.
        const long long ms = durationMs(plain ? width + QStringLiteral("ms") : width).value_or(0);
        run.pulseBit = line == u"rts" ? TIOCM_RTS : line == u"dtr" ? TIOCM_DTR : 0;
        if (run.pulseBit == 0 || ms < serial::kMinPulseMs || ms > serial::kMaxPulseMs)
            return fault(Tr::tr("--pulse takes rts: or dtr: and a width from 10ms to 10s, such "
                                "as dtr:100ms, not '%1'.")
                             .arg(raw.pulse));
        run.pulseMs = static_cast<int>(ms);
    }
    if (!raw.pattern.isEmpty()) {
        const std::optional<engine::Pattern> pattern
            = engine::ParsePattern(raw.pattern.trimmed().toStdString());
        if (!pattern)
            return fault(Tr::tr("--pattern takes 0x55, counting, prbs7 or prbs15, not '%1'.")
                             .arg(raw.pattern));
        // Both options fill run.values, so only one may be typed. The default byte list has
        // already been stored there at this point and is simply replaced further down.
        if (raw.bytesGiven)
            return fault(Tr::tr("--pattern sends its own bytes: leave --bytes out."));
        // One full period unless --count says otherwise. The count may be shorter or longer than
        // the period, from 1 up to kMaxPatternCount.
        std::size_t count = engine::PatternPeriod(*pattern);
        if (!raw.count.isEmpty()) {
            const std::optional<long long> n
                = boundedNumber(raw.count, 1, static_cast<long long>(engine::kMaxPatternCount));
            if (!n)
                return fault(Tr::tr("--count takes a whole number from 1 to %1, not '%2'.")
                                 .arg(engine::kMaxPatternCount)
                                 .arg(raw.count));
            count = static_cast<std::size_t>(*n);
        }
        run.values = engine::ByteSource(*pattern, count);
        run.patternText = raw.pattern;
    } else if (!raw.count.isEmpty()) {
        return fault(Tr::tr("--count is for --pattern."));
    }
    if (!raw.log.isEmpty() && trace)
        return fault(Tr::tr("--log writes the trace into a file: give --trace or --log, not "
                            "both."));
    run.log = raw.log;
    // This must come after the byte list or the pattern is settled, since the number of values
    // sent is passed along to check a list against. With "--pattern counting --count 10" the size
    // is 10. An absent --expect arrives as empty text and goes through the same call.
    const std::optional<engine::Expectation> expected
        = ui::ParseExpectation(raw.expect, run.values.size());
    if (!expected)
        return fault(Tr::tr("--expect takes echo, any, one value for every byte or a list of "
                            "%1 values like --bytes, not '%2'.")
                         .arg(run.values.size())
                         .arg(raw.expect.trimmed()));
    run.expectation = *expected;
    run.expectText = raw.expect.trimmed();
    // Judging replies that are never read would pass whatever the device did.
    if (run.expectation.kind != engine::Expectation::Kind::Any && !info.receives)
        return fault(Tr::tr("--expect judges replies, and the mode '%1' reads none: use "
                            "single-receive or continuous-receive.")
                         .arg(raw.mode));
    run.checkLines = raw.checkLines;
    if (!raw.wiring.isEmpty()) {
        // The wiring only has a meaning for the check of the input lines. Without --wiring the
        // default in RunOptions stays, which is the loopback plug.
        if (!raw.checkLines)
            return fault(Tr::tr("--wiring is for --check-lines."));
        const std::optional<serial::Wiring> w = serial::ParseWiring(raw.wiring.toStdString());
        if (!w)
            return fault(
                Tr::tr("--wiring takes loopback-plug, dtr-dsr or none, not '%1'.").arg(raw.wiring));
        run.wiring = *w;
    }
    if (!raw.duration.isEmpty()) {
        const std::optional<long long> limit = durationMs(raw.duration);
        if (!limit)
            return fault(Tr::tr("--for needs a duration such as 30s, 500ms, 2m or 1h, not '%1'.")
                             .arg(raw.duration));
        run.maxMs = *limit;
    }
    run.lowLatency = raw.lowLatency;
    if (!raw.format.isEmpty()) {
        const std::optional<engine::ByteFormat> f
            = engine::ByteFormatNamed(raw.format.trimmed().toLower().toStdString());
        if (!f)
            return fault(Tr::tr("--format takes hex, dec or ascii, not '%1'.").arg(raw.format));
        // The name is checked first, so a misspelt format is reported as such even when there is
        // no trace to shape. A trace on standard output or a log file is enough to pass.
        if (!trace && raw.log.isEmpty())
            return fault(Tr::tr("--format shapes the trace: add --trace or --log."));
        if (raw.json)
            return fault(Tr::tr("--format is for the text trace: a JSON line has the value "
                                "and its hex already."));
        run.format = *f;
    }
    if (!raw.onUnplug.isEmpty()) {
        // Three outcomes are stored in one optional: "stop" leaves it unset, "wait" stores -1 for
        // no time limit, and "wait=30s" passes the text after the five characters of "wait=" to
        // durationMs and stores 30000.
        const QString how = raw.onUnplug.trimmed();
        if (how.compare(u"wait", Qt::CaseInsensitive) == 0) {
            run.waitForReturnMs = -1;
        } else if (how.startsWith(u"wait=", Qt::CaseInsensitive)) {
            const std::optional<long long> ms = durationMs(how.mid(5));
            if (!ms)
                return fault(Tr::tr("--on-unplug wait= needs a duration such as 30s, 500ms, 2m "
                                    "or 1h, not '%1'.")
                                 .arg(how.mid(5)));
            run.waitForReturnMs = *ms;
        } else if (how.compare(u"stop", Qt::CaseInsensitive) != 0) {
            return fault(Tr::tr("--on-unplug takes stop, wait or wait=DURATION, not '%1'.")
                             .arg(raw.onUnplug));
        }
        // This tests whether a value is present, not what it is, so the -1 of a plain "wait"
        // counts too. "--on-unplug stop" leaves the optional unset and is accepted together with
        // --check-lines.
        if (run.checkLines && run.waitForReturnMs)
            return fault(Tr::tr("--on-unplug is for a run, not for --check-lines."));
    }
    // Com1 is the default only when neither a port nor a device was given. With "--device" alone
    // the list of Coms stays empty, so the run does not also use Com1. This is why the caller
    // stores run.devices beforehand.
    const QStringList coms = raw.ports.isEmpty() && run.devices.isEmpty()
        ? QStringList{QStringLiteral("Com1")}
        : raw.ports;
    for (const QString &given : coms) {
        const QString com = given.trimmed();
        bool ok = false;
        // "Com3" loses its first three characters, and "3" becomes index 3, stored below as 2
        // because RunOptions counts from 0. Text without the prefix, or with nothing numeric after
        // it, leaves ok false and is refused. Repeated ports are not filtered out here.
        const int index = com.startsWith(u"com", Qt::CaseInsensitive) ? com.mid(3).toInt(&ok) : 0;
        if (!ok || index < 1 || index > serial::kPortCount)
            return fault(Tr::tr("--port takes Com1 to Com4, not '%1'.").arg(com));
        run.coms.push_back(index - 1);
    }
    return {};
}

} // namespace

// A plain test for empty text is enough, because ParseCommandLine refuses a --comN option whose
// device is blank. A non-empty entry thus means that the option was given.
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
    // parse only records what it finds and returns false on an unknown option or a missing value;
    // process, its sibling in Qt, would print the message and end the program. The list must start
    // with the program's name, which parse skips.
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
        // An absent option and one given as "--com1=" both yield empty text, so isSet is needed to
        // tell them apart. Only the second is an error.
        if (p.parser.isSet(p.com[i]) && out.com[i].trimmed().isEmpty()) {
            out.action = CommandLine::Action::Error;
            out.error = Tr::tr("--com%1 needs a device, such as /dev/ttyUSB0.").arg(i + 1);
            return out;
        }
    }
    out.qtPlatformGiven = p.parser.isSet(QStringLiteral("platform"));
    out.trace = p.parser.isSet(p.trace);
    out.json = p.parser.isSet(p.json);
    // The options of a run without a window, as typed; the window's own defaults where none
    // is given: Com1, "Single Transmit", "0", 100 ms.
    RawRun raw;
    // Every option listed here requires --headless. A row with a target gets its text copied
    // there. A row with nullptr is present for that check alone, since its value is a list or a
    // flag and is fetched after the loop. --trace, --json and the line settings are missing on
    // purpose of the loop: they are accepted with the window too.
    const std::pair<QString *, const QCommandLineOption *> runOptions[]
        = {{&raw.mode, &p.mode},         {&raw.bytes, &p.bytes},       {&raw.pause, &p.pause},
           {&raw.cycles, &p.cycles},     {&raw.duration, &p.duration}, {nullptr, &p.port},
           {nullptr, &p.device},         {&raw.breakMs, &p.breakMs},   {&raw.pulse, &p.pulse},
           {&raw.wiring, &p.wiring},     {nullptr, &p.checkLines},     {&raw.expect, &p.expect},
           {&raw.pattern, &p.pattern},   {&raw.count, &p.count},       {&raw.log, &p.log},
           {&raw.onUnplug, &p.onUnplug}, {nullptr, &p.lowLatency},     {&raw.format, &p.format}};
    const bool headless = p.parser.isSet(p.headless);
    // The line settings are for the window too; a value that is no setting opens nothing.
    const QString rate = p.parser.value(p.rate).trimmed();
    const QString framing = p.parser.value(p.framing).trimmed();
    const QString flow = p.parser.value(p.flow).trimmed();
    // ParseRate is used only as a test here, as are the framing and flow parsers below. The
    // trimmed texts go to ReadGivenLine once all three have passed, and isSet makes an option
    // given with an empty value count as typed, so it is checked as well.
    if (p.parser.isSet(p.rate) && !ui::ParseRate(rate)) {
        out.action = CommandLine::Action::Error;
        out.error = Tr::tr("--rate takes a whole number of bits per second from %1 to %2, not "
                           "'%3'.")
                        .arg(serial::kMinRate)
                        .arg(serial::kMaxRate)
                        .arg(rate);
        return out;
    }
    if (p.parser.isSet(p.framing) && !serial::ParseFraming(framing.toStdString())) {
        out.action = CommandLine::Action::Error;
        out.error = Tr::tr("--framing takes data bits 5 to 8, parity N, E, O, M or S and stop "
                           "bits 1 or 2, such as 8N1 or 7E1, not '%1'.")
                        .arg(framing);
        return out;
    }
    if (p.parser.isSet(p.flow) && !serial::ParseFlow(flow.toStdString())) {
        out.action = CommandLine::Action::Error;
        out.error = Tr::tr("--flow takes none, rts-cts or xon-xoff, not '%1'.").arg(flow);
        return out;
    }
    out.line = ui::ReadGivenLine(rate, framing, flow);
    for (const auto &[value, option] : runOptions) {
        // Skipping absent options is what preserves the defaults in RawRun, because value would
        // return empty text and overwrite them.
        if (!p.parser.isSet(*option))
            continue;
        if (!headless) {
            out.action = CommandLine::Action::Error;
            // The loop stops at the first option in table order, not in typed order. With both
            // --pulse and --bytes but no --headless, the message names --bytes.
            out.error = Tr::tr("--%1 is for runs without a window: add --headless.")
                            .arg(option->names().constFirst());
            return out;
        }
        if (value)
            *value = p.parser.value(*option);
    }
    raw.checkLines = p.parser.isSet(p.checkLines);
    raw.lowLatency = p.parser.isSet(p.lowLatency);
    raw.json = out.json;
    raw.bytesGiven = p.parser.isSet(p.bytes);
    raw.ports = p.parser.values(p.port);
    // Goes straight into the result, bypassing RawRun, and has to happen before parseRun looks at
    // it to choose the default port.
    out.run.devices = p.parser.values(p.device);
    // The first match wins, so "--help --headless" shows the help and parseRun is not called. The
    // checks above have already returned by then: "--help --bytes 1" without --headless is still
    // an error. When none of the branches applies, the action keeps its initial value, Window.
    if (p.parser.isSet(p.help))
        out.action = CommandLine::Action::Help;
    else if (p.parser.isSet(p.version))
        out.action = CommandLine::Action::Version;
    else if (p.parser.isSet(p.listPorts))
        out.action = CommandLine::Action::ListPorts;
    else if (p.parser.isSet(p.clearExclusive)) {
        out.action = CommandLine::Action::ClearExclusive;
        out.clearExclusive = p.parser.value(p.clearExclusive);
    } else if (headless) {
        out.action = CommandLine::Action::Headless;
        // An empty text means success. On an error out.run may be partly filled, since parseRun
        // stores each value as it goes, so it is meaningful only while the action is Headless.
        if (const QString error = parseRun(raw, out.trace, out.run); !error.isEmpty()) {
            out.action = CommandLine::Action::Error;
            out.error = error;
            out.errorSaysAll = true;
        }
    }
    return out;
}

QString CommandLineHelp()
{
    // A Parser of its own is enough, because the help text depends on the registered options and
    // not on any parsed arguments.
    Parser p;
    return p.parser.helpText();
}

} // namespace app
