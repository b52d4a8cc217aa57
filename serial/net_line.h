// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// Serial lines on other machines, behind a serial device server: "rfc2217://host:port"
// (Telnet Com Port Control: rate, 8N1, RTS/DTR and purges reach the far port) and
// "tcp://host:port" (bytes only). Hosts are names, IPv4 addresses or IPv6 ones in brackets.

#include <optional>
#include <string>

namespace net {

struct Target
{
    bool rfc2217 = false;
    std::string host;
    std::string port;
};

// The network line a device name stands for, or nothing for a local device.
std::optional<Target> ParseTarget(const std::string &device);

// Whether the name asks for a network line at all (even a malformed one).
bool IsNetworkName(const std::string &device);

enum class ConnectFailure { None, NameNotFound, Refused, NoAnswer, Other };

// The socket's send buffer (the kernel doubles it for its own bookkeeping).
inline constexpr int kSendBufferBytes = 2048;

// Connects within `timeoutMs` (the name lookup included): a non-blocking socket with
// TCP_NODELAY, or -1 and why (`err` holds errno where one applies). The lookup runs on a
// thread of its own so that a resolver that never answers cannot hold the caller.
int Connect(const Target &target, int timeoutMs, ConnectFailure &why, int &err);

} // namespace net
