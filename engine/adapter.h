// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// What the driver behind a line can and cannot report, so that a figure it cannot see is
// said to be unseen rather than shown as 0. One row per driver; the driver (and the chip,
// where udev names it) is found from sysfs when a line is opened.

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace engine {

// Whether the driver counts parity and framing errors, overruns and BREAKs.
enum class ErrorReports {
    Yes,
    WithInpck, // only while input parity checking (INPCK) is on
    No, // never: its counters stay 0 whatever happens on the wire
    NoCounters, // it marks damaged bytes but has no counters to read (TIOCGICOUNT fails)
};

struct DriverFacts
{
    const char *driver; // as sysfs names it ("ch341-uart"), or the kind of line ("pty")
    const char *shown; // as the tool names it ("ch341")
    ErrorReports errors;
    // Whether the rate read back after setting it is what the line runs at. Where it is not,
    // a rate outside [minRate, maxRate] is changed without a word.
    bool rateReadBackTrue;
    int minRate, maxRate; // 0: no known bound
    bool modemWait; // TIOCMIWAIT waits for a change of the input lines
    const char *breakNote; // what is odd about its BREAK, or nullptr
    bool latencyTimer; // holds small replies back (a sysfs latency_timer)
};

// The facts of the driver named `driver` as sysfs names it, or nullptr for one not in the
// table.
const DriverFacts *FactsOf(std::string_view driver);

// The adapter behind a line: its driver's facts and what udev calls the chip.
struct Adapter
{
    std::string driver; // as sysfs names it; empty when not found
    std::string chip; // "FT232R USB UART", "16550A"; empty when not known
    const DriverFacts *facts = nullptr; // nullptr: a driver the table does not know
    int latencyTimerMs = -1; // the adapter's latency timer, where it has one
};

// The adapter behind the character device `rdev`, read from the sysfs tree at `sysRoot`
// ("/sys"; tests give a tree of their own).
Adapter AdapterOf(dev_t rdev, const std::string &sysRoot = "/sys");
// The same for a line's name: a network line is its kind's row, a terminal is looked up by
// its device number.
Adapter AdapterOf(const std::string &device);

// The rate a driver that clamps without a word would run instead of `bitsPerSecond`, or
// nothing when it runs the rate asked for (or is not known to clamp).
std::optional<int> ClampedRate(const Adapter &adapter, int bitsPerSecond);

// "FT232R USB UART (ftdi_sio)", or the driver alone, or empty.
std::string AdapterName(const Adapter &adapter);
// What the driver cannot do, in a sentence or two; empty when nothing is missing. Without
// `withErrors`, what it reports of line errors is left for the caller to say beside them.
std::string AdapterLimits(const Adapter &adapter, bool withErrors = true);

} // namespace engine
