// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "engine/adapter.h"

#include "serial/line.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace engine {

namespace {

// Each fact as the Linux 6.1 driver has it; the function that says so is named beside it.
constexpr DriverFacts kDrivers[] = {
    // ftdi_sio.c: ftdi_process_packet() marks and counts BREAK, parity, framing and overrun;
    // ftdi_set_termios() falls back to 9600 for a rate it cannot make and says so through
    // tty_encode_baud_rate(); usb_serial_generic_tiocmiwait() waits; the latency timer is
    // read_latency_timer() / latency_timer_store(), 16 ms from the factory.
    {"ftdi_sio", "ftdi_sio", ErrorReports::Yes, true, 0, 0, true, nullptr, true},
    // ch341.c: received bytes go through the generic read path unmarked, and nothing is
    // counted; ch341_set_baudrate_lcr() clamps to 46..3000000 while termios keeps the rate
    // asked for; ch341_break_ctl() simulates BREAK on chips without one
    // (CH341_QUIRK_SIMULATE_BREAK: the line held about 196 ms, input damaged meanwhile).
    {"ch341-uart", "ch341", ErrorReports::No, false, 46, 3000000, true,
     "on some chips BREAK is simulated (about 196 ms) and input is damaged meanwhile", false},
    // cp210x.c: cp210x_process_read_urb() looks at the line status only while INPCK is on
    // (cp210x_enable_event_mode()); there is no tiocmiwait; cp210x_change_speed() rounds to
    // a rate the chip has and writes it back to termios.
    {"cp210x", "cp210x", ErrorReports::WithInpck, true, 0, 0, false, nullptr, false},
    // pl2303.c: pl2303_process_read_urb() marks BREAK, parity and framing, but the driver
    // has no get_icount (TIOCGICOUNT fails); pl2303_break_ctl() sends nothing on the types
    // that have no BREAK request.
    {"pl2303", "pl2303", ErrorReports::NoCounters, true, 0, 0, true,
     "some clones cannot send BREAK", false},
    // cdc-acm.c: acm_process_notification() counts parity, framing and overrun; the rate is
    // the device's to keep (acm_tty_set_termios() sends it, nothing comes back).
    {"cdc_acm", "cdc_acm", ErrorReports::Yes, false, 0, 0, true, nullptr, false},
    // 8250_port.c: serial8250_read_char() counts errors, but only marks parity and framing
    // errors with INPCK in read_status_mask (serial8250_do_set_termios()); above the port's
    // uartclk / 16 the driver keeps the previous rate, and the read-back shows it.
    {"8250", "8250", ErrorReports::WithInpck, true, 0, 0, true, nullptr, false},
    // pty.c: no wire, no errors, no modem lines, any rate.
    {"pty", "pty", ErrorReports::No, false, 0, 0, false, "a pseudo-terminal has no BREAK", false},
    // The far port's server reports line errors (NOTIFY-LINESTATE) and confirms the rate.
    {"rfc2217", "RFC 2217", ErrorReports::Yes, true, 0, 0, true, nullptr, false},
    // Bytes only: nothing of the line reaches the tool.
    {"tcp", "raw TCP", ErrorReports::No, false, 0, 0, false, "no BREAK crosses a raw TCP line",
     false},
};

std::string readLine(const std::filesystem::path &file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    return line;
}

// The 8250 family's port types (serial_core.h, PORT_*), as far as boards have them.
std::string uartType(const std::string &number)
{
    static const char *const names[] = {"unknown", "8250", "16450", "16550", "16550A"};
    char *end = nullptr;
    const long n = std::strtol(number.c_str(), &end, 10);
    if (end == number.c_str() || n < 0)
        return {};
    if (n < static_cast<long>(std::size(names)))
        return names[n];
    return "UART type " + number;
}

} // namespace

const DriverFacts *FactsOf(std::string_view driver)
{
    const auto *it = std::find_if(std::begin(kDrivers), std::end(kDrivers),
                                  [&](const DriverFacts &f) { return driver == f.driver; });
    return it == std::end(kDrivers) ? nullptr : it;
}

Adapter AdapterOf(dev_t rdev, const std::string &sysRoot)
{
    namespace fs = std::filesystem;
    Adapter a;
    std::error_code ec;
    const fs::path tty
        = fs::canonical(fs::path(sysRoot) / "dev" / "char"
                            / (std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev))),
                        ec);
    if (ec) {
        // Unix98 pseudo-terminals' device ends (devices.txt: majors 136 to 143) have no
        // sysfs entry.
        if (major(rdev) >= 136 && major(rdev) <= 143) {
            a.driver = "pty";
            a.facts = FactsOf(a.driver);
        }
        return a;
    }
    // A serial_core port (the 8250 and its kin) has a uartclk; its driver's name in sysfs
    // changed between kernels (serial8250, serial, port), the family did not.
    if (fs::exists(tty / "uartclk", ec)) {
        a.driver = "8250";
        a.chip = uartType(readLine(tty / "type"));
        a.facts = FactsOf(a.driver);
        return a;
    }
    const fs::path device = fs::canonical(tty / "device", ec);
    if (ec)
        return a;
    const fs::path driver = fs::canonical(device / "driver", ec);
    if (!ec)
        a.driver = driver.filename().string();
    a.facts = FactsOf(a.driver);
    // The USB device's own name, a level or two above the port.
    fs::path up = device;
    for (int i = 0; i < 3 && a.chip.empty() && up.has_parent_path(); ++i, up = up.parent_path())
        a.chip = readLine(up / "product");
    if (fs::exists(device / "latency_timer", ec)) {
        const std::string ms = readLine(device / "latency_timer");
        char *end = nullptr;
        const long v = std::strtol(ms.c_str(), &end, 10);
        if (end != ms.c_str())
            a.latencyTimerMs = static_cast<int>(v);
    }
    return a;
}

Adapter AdapterOf(const std::string &device)
{
    const serial::LineKindInfo &kind = serial::KindOfLine(device);
    if (kind.network) {
        Adapter a;
        a.driver = kind.kind == serial::LineKind::Rfc2217 ? "rfc2217" : "tcp";
        a.facts = FactsOf(a.driver);
        return a;
    }
    struct stat st
    {
    };
    if (::stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return {};
    return AdapterOf(st.st_rdev);
}

std::optional<int> ClampedRate(const Adapter &a, int bitsPerSecond)
{
    const DriverFacts *f = a.facts;
    if (!f || f->rateReadBackTrue || f->maxRate <= 0)
        return std::nullopt;
    if (bitsPerSecond > f->maxRate)
        return f->maxRate;
    if (bitsPerSecond < f->minRate)
        return f->minRate;
    return std::nullopt;
}

std::string AdapterName(const Adapter &a)
{
    const std::string driver = a.facts ? a.facts->shown : a.driver;
    if (a.chip.empty())
        return driver;
    return driver.empty() ? a.chip : a.chip + " (" + driver + ")";
}

std::string AdapterLimits(const Adapter &a, bool withErrors)
{
    if (!a.facts)
        return {};
    const DriverFacts &f = *a.facts;
    std::string out;
    const auto add = [&out](const std::string &s) {
        out += (out.empty() ? "" : "; ") + s;
    };
    switch (withErrors ? f.errors : ErrorReports::Yes) {
    case ErrorReports::Yes:
        break;
    case ErrorReports::WithInpck:
        add("reports parity and framing errors only with input parity checking on");
        break;
    case ErrorReports::No:
        add("reports no line errors");
        break;
    case ErrorReports::NoCounters:
        add("marks damaged bytes but keeps no error counters");
        break;
    }
    if (!f.rateReadBackTrue && f.maxRate > 0)
        add("rates outside " + std::to_string(f.minRate) + ".." + std::to_string(f.maxRate)
            + " are clamped without a word");
    else if (!f.rateReadBackTrue)
        add("the rate read back is the one asked for, whatever the line runs at");
    if (!f.modemWait)
        add("no wait for a change of the input lines");
    if (f.breakNote)
        add(f.breakNote);
    if (f.latencyTimer && a.latencyTimerMs > 1)
        add("a latency timer of " + std::to_string(a.latencyTimerMs)
            + " ms holds small replies back");
    return out;
}

} // namespace engine
