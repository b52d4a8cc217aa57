// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// "rfc2217://host:port": a serial port behind a server that speaks Telnet Com Port Control
// (RFC 2217). The rate and 8N1 count as set only once the server confirms them; RTS, DTR and
// the purges reach the far port as commands.

#include "serial/kinds.h"
#include "serial/net_line.h"
#include "serial/telnet.h"

#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <vector>

namespace serial {

namespace {

class Rfc2217Line final : public net::SocketLine
{
public:
    using SocketLine::SocketLine;

    ~Rfc2217Line() override
    {
        if (m_agreed)
            setModemLines(TIOCM_RTS | TIOCM_DTR, false); // both lines dropped before closing
    }

    telnet::Client &client() { return m_client; }
    // The server took the settings: from now on the far port is ours to drive.
    void agreed() { m_agreed = true; }

    void setModemLines(int bits, bool asserted) override
    {
        if (bits & TIOCM_RTS)
            sendControl(telnet::Client::command(
                telnet::SET_CONTROL,
                {asserted ? telnet::CONTROL_RTS_ON : telnet::CONTROL_RTS_OFF}));
        if (bits & TIOCM_DTR)
            sendControl(telnet::Client::command(
                telnet::SET_CONTROL,
                {asserted ? telnet::CONTROL_DTR_ON : telnet::CONTROL_DTR_OFF}));
    }

    void purgeInput() override
    {
        // What the server sent already, then what the far port's buffer holds.
        SocketLine::purgeInput();
        sendControl(telnet::Client::command(telnet::PURGE_DATA, {telnet::PURGE_RECEIVE}));
    }

    std::uint32_t discardOutput() override
    {
        const std::uint32_t unacknowledged = SocketLine::discardOutput();
        sendControl(telnet::Client::command(telnet::PURGE_DATA, {telnet::PURGE_TRANSMIT}));
        return unacknowledged;
    }

protected:
    std::string encode(std::uint8_t value) const override { return m_client.encode(value); }

    void take(const std::uint8_t *bytes, std::size_t count) override
    {
        std::string reply;
        m_client.feed(bytes, count, reply);
        sendControl(reply);
    }

    std::deque<std::uint8_t> &data() override { return m_client.data(); }
    const std::deque<std::uint8_t> &data() const override { return m_client.data(); }

private:
    telnet::Client m_client;
    bool m_agreed = false;
};

} // namespace

namespace kinds {

OpenResult OpenRfc2217(const std::string &name, const LineSettings &settings, int cancelFd)
{
    const std::optional<net::Target> target = net::ParseTarget(name);
    if (!target)
        return Failure(OpenFailure::BadAddress, name, EINVAL);
    int fd = -1;
    OpenResult failed = net::ConnectLine(name, *target, cancelFd, fd);
    if (fd < 0)
        return failed;
    auto line = std::make_unique<Rfc2217Line>(fd);
    telnet::Client &t = line->client();
    struct Setting
    {
        std::uint8_t code;
        std::vector<std::uint8_t> value;
        const char *what;
    };
    const Setting asked[] = {
        {telnet::SET_BAUDRATE,
         telnet::Client::baudValue(static_cast<std::uint32_t>(settings.bitsPerSecond)),
         "line rate"},
        {telnet::SET_DATASIZE, {8}, "data size"},
        {telnet::SET_PARITY, {telnet::PARITY_NONE}, "parity"},
        {telnet::SET_STOPSIZE, {telnet::STOPSIZE_1}, "stop size"},
    };
    std::string out = t.greeting();
    for (const Setting &st : asked)
        out += telnet::Client::command(st.code, st.value);
    // No flow control, both lines off, both buffers of the far port empty: as a local open.
    out += telnet::Client::command(telnet::SET_CONTROL, {telnet::CONTROL_NO_FLOW});
    out += telnet::Client::command(telnet::SET_CONTROL, {telnet::CONTROL_DTR_OFF});
    out += telnet::Client::command(telnet::SET_CONTROL, {telnet::CONTROL_RTS_OFF});
    out += telnet::Client::command(telnet::PURGE_DATA,
                                   {telnet::PURGE_RECEIVE | telnet::PURGE_TRANSMIT});
    const timespec deadline = DeadlineAfterMs(kConnectTimeoutMs);
    if (!line->sendAll(out, deadline, cancelFd))
        return Failure(OpenFailure::NoAnswer, name);
    const auto answered = [&] {
        for (const Setting &st : asked) {
            if (!t.answer(st.code))
                return false;
        }
        return t.comPortAgreed();
    };
    // The far port takes the line settings only when the server says so: its answer to each
    // command reports the value now in force. Bounded by the deadline however the server
    // talks.
    while (!answered() && !t.comPortRefused()) {
        const Wait w = WaitFor(*line, POLLIN, deadline, cancelFd);
        if (w == Wait::TimedOut)
            return Failure(OpenFailure::NoAnswer, name);
        if (w == Wait::Cancelled)
            return Failure(OpenFailure::Cancelled, name);
        if (w != Wait::Ready || line->fill() == net::SocketLine::Fill::Gone)
            return Failure(OpenFailure::ConnectionRefused, name);
    }
    if (t.comPortRefused())
        return Failure(OpenFailure::NotRfc2217, name);
    for (const Setting &st : asked) {
        if (*t.answer(st.code) != st.value) {
            OpenResult r = Failure(OpenFailure::SettingsRefused, name);
            r.error.detail = st.what;
            return r;
        }
    }
    t.data().clear(); // whatever came before the port was ours
    line->agreed();
    OpenResult r;
    r.line = std::move(line);
    r.error.device = name;
    return r;
}

} // namespace kinds

} // namespace serial
