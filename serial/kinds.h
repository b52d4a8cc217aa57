// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// How each kind of line opens; the table in line.cpp picks one by the name's scheme.

#include "serial/line.h"

#include <optional>

namespace telnet {
class Client;
}

namespace serial::kinds {

// A local terminal (terminal_line.cpp).
OpenResult OpenTerminal(const std::string &path, const LineSettings &settings, int cancelFd);
// "tcp://host:port": bytes only (tcp_line.cpp).
OpenResult OpenRawTcp(const std::string &name, const LineSettings &settings, int cancelFd);
// "rfc2217://host:port": Telnet Com Port Control (rfc2217_line.cpp).
OpenResult OpenRfc2217(const std::string &name, const LineSettings &settings, int cancelFd);
// The server's answers so far against `settings`: the refusal that names what it set
// otherwise, or nothing (yet); what it confirmed goes into `applied`.
std::optional<OpenResult> JudgeRfc2217Answers(const telnet::Client &answers,
                                              const LineSettings &settings, const std::string &name,
                                              Applied &applied);

} // namespace serial::kinds
