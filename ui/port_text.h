// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

#include "serial/port.h"

#include <QString>

// The second line of "It is impossible to open serial port.": what went wrong, in words,
// naming the device and, where one is seen, the program that holds it.
QString DescribeOpenError(const OpenError &error);

// What --clear-exclusive (or the window's offer) did with `path`, in a sentence.
QString DescribeClearResult(const std::string &path, ClearResult result, int error, pid_t holder);

// After an open (successful or not) whose scan of the lock directory `lockDir` stopped at its
// bounds: that not every lock file was read. Empty otherwise.
QString DescribeLockScan(const OpenError &error, const std::string &lockDir);
