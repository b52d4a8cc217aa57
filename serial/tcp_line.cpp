// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// "tcp://host:port": a serial port behind a server that carries bytes and nothing else. The
// rate and the modem lines stay as the far port has them.

#include "serial/kinds.h"
#include "serial/net_line.h"

namespace serial::kinds {

OpenResult OpenRawTcp(const std::string &name, const LineSettings &settings, int cancelFd)
{
    (void)settings; // nothing but bytes reaches the far port
    const std::optional<net::Target> target = net::ParseTarget(name);
    if (!target)
        return Failure(OpenFailure::BadAddress, name, EINVAL);
    int fd = -1;
    OpenResult r = net::ConnectLine(name, *target, cancelFd, fd);
    if (fd < 0)
        return r;
    r.line = std::make_unique<net::SocketLine>(fd);
    r.error.device = name;
    return r;
}

} // namespace serial::kinds
