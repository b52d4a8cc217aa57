// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

#include "app/exit_codes.h"

namespace ui {
class PortMap;
}

namespace app {

struct CommandLine;

// Runs the cycles the window would run, with the settings of the command line, on standard
// output the trace (if asked) and a summary. Needs no display. Ctrl+C, SIGTERM or SIGHUP end
// the run at the current byte through the normal close, and the summary is still printed; so
// does standard output that can no longer be written (a closed pipe, a full disk). Returns
// the exit code.
// Several lines (several --port / --device options) run side by side, each on a runner of
// its own, with one summary each (named) and the worst of their exit codes.
int RunHeadless(const CommandLine &commandLine, const ui::PortMap &ports);

} // namespace app
