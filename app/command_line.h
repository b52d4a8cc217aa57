// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

#include "app/exit_codes.h"
#include "engine/exchanges.h"
#include "engine/judge.h"
#include "engine/pattern.h"
#include "engine/runner.h"
#include "serial/modem_lines.h"
#include "ui/port_map.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

namespace app {

// A run without a window, every option checked and typed. Texts as typed are kept only
// where a log's header repeats them.
struct RunOptions
{
    engine::Mode mode = engine::Mode::SingleTransmit;
    engine::ByteSource values{0}; // what each cycle sends: the byte list or a pattern
    int pauseMs = 100;
    long long maxCycles = -1; // --cycles (-1: until stopped)
    long long maxMs = -1; // --for (-1: until stopped)
    int breakMs = 0; // a BREAK before the first cycle (0: none)
    int pulseBit = 0; // TIOCM_RTS or TIOCM_DTR pulsed before the first cycle (0: none)
    int pulseMs = 0;
    bool checkLines = false; // instead of a run, the check of the input lines
    serial::Wiring wiring = serial::Wiring::LoopbackPlug;
    engine::Expectation expectation; // what each byte should get back
    QString log; // --log FILE: the trace into a file instead of standard output
    // --on-unplug wait[=DURATION]: how long a lost line is waited for (-1: until the run
    // ends otherwise); nothing: a lost line ends the run.
    std::optional<long long> waitForReturnMs;
    bool lowLatency = false; // --low-latency: the driver hands replies over at once
    engine::ByteFormat format = engine::ByteFormat::Both; // --format: values in a text trace
    // The lines, run side by side: Coms (0 for Com1) and devices, in the order given.
    std::vector<int> coms;
    QStringList devices;
    QString bytesText, patternText, expectText; // as typed, for a log's header
};

// What the command line asks for. Parsed before anything else exists: the informational
// options need no display, and a bad option must open nothing.
struct CommandLine
{
    enum class Action { Window, Headless, Help, Version, ListPorts, ClearExclusive, Error };
    Action action = Action::Window;
    std::array<QString, 4> com; // --com1 .. --com4
    bool trace = false; // --trace: one line per byte on standard output
    bool json = false; // --json: the trace and the summary as JSON lines
    RunOptions run; // for Action::Headless
    // The line settings (--rate, --framing, --flow), for the window too; checked here.
    ui::GivenLine line;
    QString clearExclusive; // --clear-exclusive DEVICE
    // For Action::Error: one line, said with a pointer to --help; or, with `errorSaysAll`,
    // the whole text to print as it is (a run's option that makes no sense).
    QString error;
    bool errorSaysAll = false;
    bool qtPlatformGiven = false; // -platform: Qt picks the display itself

    bool anyCom() const;
};

// `args` is the whole argument list, program name first. Qt's own options (-platform,
// -style, -display...) are accepted and left for Qt.
CommandLine ParseCommandLine(const QStringList &args);

// The --help text.
QString CommandLineHelp();

} // namespace app
