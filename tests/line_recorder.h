// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// Ptys have no modem lines, so tests see RTS and DTR through the port layer's ioctl seam:
// every call is recorded, and the lines' resulting state is tracked.

#include "serial/line.h"

#include <sys/ioctl.h>
#include <utility>
#include <vector>

using LineCall = std::pair<unsigned long, int>; // request, bits

class LineRecorder
{
public:
    static void install()
    {
        clear();
        bits() = 0;
        serial::SetLineIoctlForTesting(&record);
    }
    static void uninstall() { serial::SetLineIoctlForTesting(nullptr); }
    static void clear() { log().clear(); }
    static const std::vector<LineCall> &calls() { return log(); }
    // TIOCM_RTS / TIOCM_DTR bits that are asserted now.
    static int state() { return bits(); }

private:
    static std::vector<LineCall> &log()
    {
        static std::vector<LineCall> l;
        return l;
    }
    static int &bits()
    {
        static int b = 0;
        return b;
    }
    static int record(int, unsigned long request, int b)
    {
        log().emplace_back(request, b);
        if (request == TIOCMBIS)
            bits() |= b;
        else if (request == TIOCMBIC)
            bits() &= ~b;
        return 0;
    }
};
