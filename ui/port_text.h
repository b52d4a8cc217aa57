// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

#include "engine/trace.h"
#include "serial/line.h"
#include "serial/modem_lines.h"

#include <QString>
#include <QStringList>

namespace ui {

// The second line of "It is impossible to open serial port.": what went wrong, in words,
// naming the device and, where one is seen, the program that holds it.
QString DescribeOpenError(const serial::OpenError &error);

// Why a log file cannot be written, after "The log <path> cannot be written: ".
QString DescribeLogError(const engine::LogOpenError &error);

// What --clear-exclusive (or the window's offer) did with `path`, in a sentence.
QString DescribeClearResult(const std::string &path, serial::ClearResult result, int error,
                            pid_t holder);

// After an open (successful or not) whose scan of the lock directory `lockDir` stopped at its
// bounds: that not every lock file was read. Empty otherwise.
QString DescribeLockScan(const serial::OpenError &error, const std::string &lockDir);

// The check of the input lines: a line per input ("CTS followed RTS in 0.4 ms"), and a line
// per input that did not follow as the wiring says ("DSR never followed DTR: the adapter may
// have no DSR line").
struct LineCheckText
{
    QStringList report, faults;
};
LineCheckText DescribeLineCheck(const serial::LineCheck &check);

} // namespace ui
