// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

#include <csignal>
#include <cstdint>
#include <ctime>

// The monotonic clock in nanoseconds: when bytes are due, how long a line was on.
inline long long nowNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// How the device's modem lines are wired to the server's outputs.
enum class Wiring {
    LoopbackPlug, // RTS to CTS, DTR to DSR and DCD
    DtrDsr, // DTR to DSR only (an adapter without CTS or DCD)
    None, // nothing comes back
};

struct DeviceOptions
{
    int port = 0; // 0: any free one
    long delayMs = 0;
    bool silent = false;
    // The device's own line: a UART that reads other settings as damage.
    std::uint32_t rate = 9600;
    std::uint8_t dataSize = 8;
    std::uint8_t parity = 1; // RFC 2217 codes: 1 none, 2 odd, 3 even, 4 mark, 5 space
    std::uint8_t stopSize = 1;
    Wiring wiring = Wiring::LoopbackPlug;
};

struct Figures
{
    unsigned long long read = 0, echoed = 0, dropped = 0, flooded = 0;
};

// "read=N echoed=N dropped=N flooded=N" on standard output.
void PrintFigures(const Figures &figures);

// Serves RFC 2217 on 127.0.0.1 (first printing "rfc2217://127.0.0.1:PORT") until `stop`;
// `report` asks for the figures. Signals are let in only while waiting (`waiting`).
int RunRfc2217Device(const DeviceOptions &options, volatile std::sig_atomic_t &stop,
                     volatile std::sig_atomic_t &report, const sigset_t &waiting);
