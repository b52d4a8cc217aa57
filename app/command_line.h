// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

#include "app/exit_codes.h"

#include <QString>
#include <QStringList>

#include <array>

namespace app {

// What the command line asks for. Parsed before anything else exists: the informational
// options need no display, and a bad option must open nothing.
struct CommandLine
{
    enum class Action { Window, Headless, Help, Version, ListPorts, ClearExclusive, Error };
    Action action = Action::Window;
    std::array<QString, 4> com; // --com1 .. --com4
    bool trace = false; // --trace: one line per byte on standard output
    bool json = false; // --json: the trace and the summary as JSON lines
    // The run without a window; empty where not given. Several --port and --device options
    // run their lines side by side.
    QStringList ports, devices;
    QString mode, bytes, pause, cycles, duration;
    // Before the first cycle: a BREAK of MS, a pulse "dtr:100ms"; or, instead of a run, the
    // check of the input lines against a wiring.
    QString breakMs, pulse, wiring;
    QString expect; // --expect: what each byte should get back
    QString pattern, count; // --pattern NAME --count N: the byte list generated
    bool bytesGiven = false; // --bytes was on the command line
    QString log; // --log FILE: the trace into a file instead of standard output
    bool checkLines = false;
    // The line settings, for the window too; empty where not given (checked: well-formed).
    QString rate, framing, flow;
    QString clearExclusive; // --clear-exclusive DEVICE
    QString error; // for Action::Error, one line
    bool qtPlatformGiven = false; // -platform: Qt picks the display itself

    bool anyCom() const;
};

// `args` is the whole argument list, program name first. Qt's own options (-platform,
// -style, -display...) are accepted and left for Qt.
CommandLine ParseCommandLine(const QStringList &args);

// The --help text.
QString CommandLineHelp();

} // namespace app
