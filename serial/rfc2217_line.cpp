// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// "rfc2217://host:port": a serial port behind a server that speaks Telnet Com Port Control
// (RFC 2217). The rate, the framing and the flow control count as set only once the server
// confirms them (its answers are the read-back); RTS, DTR and the purges reach the far port as
// commands; the server's line state reports mark damaged bytes and are counted.

#include "serial/kinds.h"
#include "serial/net_line.h"
#include "serial/telnet.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <poll.h>
#include <sys/ioctl.h>
#include <vector>

namespace serial {

namespace {

std::uint8_t parityCode(Parity p)
{
    switch (p) {
    case Parity::Odd:
        return telnet::PARITY_ODD;
    case Parity::Even:
        return telnet::PARITY_EVEN;
    case Parity::Mark:
        return telnet::PARITY_MARK;
    case Parity::Space:
        return telnet::PARITY_SPACE;
    case Parity::None:
        break;
    }
    return telnet::PARITY_NONE;
}

std::optional<Parity> parityOf(std::uint8_t code)
{
    for (Parity p : {Parity::None, Parity::Even, Parity::Odd, Parity::Mark, Parity::Space}) {
        if (parityCode(p) == code)
            return p;
    }
    return std::nullopt;
}

std::uint8_t flowCode(Flow f)
{
    return f == Flow::RtsCts ? telnet::CONTROL_HARDWARE
        : f == Flow::XonXoff ? telnet::CONTROL_XON_XOFF
                             : telnet::CONTROL_NO_FLOW;
}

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
    void agreed(const Applied &applied)
    {
        m_agreed = true;
        m_applied = applied;
    }

    bool setModemLines(int bits, bool asserted) override
    {
        if (bits & TIOCM_RTS)
            sendControl(telnet::Client::command(
                telnet::SET_CONTROL,
                {asserted ? telnet::CONTROL_RTS_ON : telnet::CONTROL_RTS_OFF}));
        if (bits & TIOCM_DTR)
            sendControl(telnet::Client::command(
                telnet::SET_CONTROL,
                {asserted ? telnet::CONTROL_DTR_ON : telnet::CONTROL_DTR_OFF}));
        return true; // the far port's to carry out; its answer is not awaited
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

    Applied applied() const override { return m_applied; }

    std::optional<int> modemInputs() const override
    {
        const int state = m_modemState.load();
        if (state < 0)
            return std::nullopt;
        int bits = 0;
        bits |= state & telnet::MODEM_CTS ? TIOCM_CTS : 0;
        bits |= state & telnet::MODEM_DSR ? TIOCM_DSR : 0;
        bits |= state & telnet::MODEM_DCD ? TIOCM_CD : 0;
        bits |= state & telnet::MODEM_RI ? TIOCM_RI : 0;
        return bits;
    }

    bool setBreak(bool on) override
    {
        sendControl(telnet::Client::command(
            telnet::SET_CONTROL, {on ? telnet::CONTROL_BREAK_ON : telnet::CONTROL_BREAK_OFF}));
        return true;
    }

    std::optional<LineCounters> counters() const override
    {
        const telnet::Client::LineErrors &e = m_client.lineErrors();
        LineCounters c;
        c.frame = e.frame;
        c.parity = e.parity;
        c.overrun = e.overrun;
        c.brk = e.brk;
        c.bufferOverrun = m_client.overrun();
        return c;
    }

protected:
    std::string encode(std::uint8_t value) const override { return m_client.encode(value); }

    void take(const std::uint8_t *bytes, std::size_t count) override
    {
        std::string reply;
        m_client.feed(bytes, count, reply);
        sendControl(reply);
        if (const auto state = m_client.modemState())
            m_modemState = *state;
    }

    bool hasData() const override { return !m_client.data().empty(); }
    bool popData(std::uint8_t &value, Mark &mark) override
    {
        int damage = 0;
        if (!m_client.takeData(value, damage))
            return false;
        mark = damage ? Mark::Error : Mark::Good;
        return true;
    }
    void clearData() override { m_client.clearData(); }

private:
    telnet::Client m_client;
    // The server's last NOTIFY-MODEMSTATE, -1 before the first; read from other threads.
    std::atomic<int> m_modemState{-1};
    bool m_agreed = false;
    Applied m_applied;
};

struct Asked
{
    std::uint8_t code;
    std::vector<std::uint8_t> value;
};

// The server set `setting` otherwise: `got` is what was asked with that setting as the
// server has it (where its answer is a value of it at all).
OpenResult changed(const std::string &name, Setting setting, const LineSettings &asked,
                   const LineSettings &got, bool unknown = false, int code = -1)
{
    OpenResult r = Failure(OpenFailure::SettingsRefused, name);
    r.error.refused = setting;
    r.error.asked = asked;
    r.error.got = got;
    r.error.gotUnknown = unknown;
    r.error.gotCode = code;
    return r;
}

// Whether the server answered the flow control: its last SET-CONTROL answer is one of the
// three flow settings (the answers to the lines' switches come before it).
bool flowAnswered(const telnet::Client &t)
{
    const auto &a = t.answer(telnet::SET_CONTROL);
    return a && !a->empty()
        && ((*a)[0] == telnet::CONTROL_NO_FLOW || (*a)[0] == telnet::CONTROL_XON_XOFF
            || (*a)[0] == telnet::CONTROL_HARDWARE);
}

} // namespace

namespace kinds {

// The answers are the read-back: a value refused or changed is named (as soon as its answer
// is in), a rate rounded within the tolerance is taken. Nothing counts as set before the
// server has said so; a server may answer anything at all.
std::optional<OpenResult> JudgeRfc2217Answers(const telnet::Client &t, const LineSettings &settings,
                                              const std::string &name, Applied &applied)
{
    const Framing &framing = settings.framing;
    if (const auto &rate = t.answer(telnet::SET_BAUDRATE); rate && rate->size() == 4) {
        const std::uint32_t got = (std::uint32_t((*rate)[0]) << 24)
            | (std::uint32_t((*rate)[1]) << 16) | (std::uint32_t((*rate)[2]) << 8) | (*rate)[3];
        if (!RateTaken(settings.bitsPerSecond, got)) {
            OpenResult r = changed(name, Setting::Rate, settings, settings);
            r.error.gotRate = got;
            return r;
        }
        applied.bitsPerSecond = static_cast<int>(got); // within 2 % of a rate that fits
    }
    if (const auto &size = t.answer(telnet::SET_DATASIZE); size) {
        applied.framing.dataBits = size->empty() ? 0 : (*size)[0];
        if (applied.framing.dataBits != framing.dataBits) {
            LineSettings other = settings;
            other.framing.dataBits = applied.framing.dataBits;
            return changed(name, Setting::DataBits, settings, other);
        }
    }
    if (const auto &parity = t.answer(telnet::SET_PARITY); parity) {
        const std::optional<Parity> got = parity->empty() ? std::nullopt : parityOf((*parity)[0]);
        if (got != framing.parity) {
            LineSettings other = settings;
            other.framing.parity = got.value_or(framing.parity);
            return changed(name, Setting::Parity, settings, other, !got);
        }
        applied.framing.parity = *got;
    }
    if (const auto &stop = t.answer(telnet::SET_STOPSIZE); stop) {
        const int got = stop->empty() ? 0 : (*stop)[0] == telnet::STOPSIZE_2 ? 2 : (*stop)[0];
        if (got != framing.stopBits) {
            LineSettings other = settings;
            other.framing.stopBits = got;
            return changed(name, Setting::StopBits, settings, other);
        }
        applied.framing.stopBits = got;
    }
    if (flowAnswered(t)) {
        if ((*t.answer(telnet::SET_CONTROL))[0] != flowCode(settings.flow))
            return changed(name, Setting::Flow, settings, settings, true);
        applied.flow = settings.flow;
    }
    return std::nullopt;
}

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
    const Framing &framing = settings.framing;
    const Asked asked[] = {
        {telnet::SET_BAUDRATE,
         telnet::Client::baudValue(static_cast<std::uint32_t>(settings.bitsPerSecond))},
        {telnet::SET_DATASIZE, {static_cast<std::uint8_t>(framing.dataBits)}},
        {telnet::SET_PARITY, {parityCode(framing.parity)}},
        {telnet::SET_STOPSIZE, {framing.stopBits == 2 ? telnet::STOPSIZE_2 : telnet::STOPSIZE_1}},
    };
    std::string out = t.greeting();
    for (const Asked &a : asked)
        out += telnet::Client::command(a.code, a.value);
    // Both lines off and both buffers of the far port empty, as a local open; damaged bytes
    // and BREAKs reported.
    out += telnet::Client::command(telnet::SET_CONTROL, {telnet::CONTROL_DTR_OFF});
    out += telnet::Client::command(telnet::SET_CONTROL, {telnet::CONTROL_RTS_OFF});
    out += telnet::Client::command(telnet::PURGE_DATA,
                                   {telnet::PURGE_RECEIVE | telnet::PURGE_TRANSMIT});
    out += telnet::Client::command(
        telnet::SET_LINESTATE_MASK,
        {telnet::LINE_BREAK | telnet::LINE_FRAMING | telnet::LINE_PARITY | telnet::LINE_OVERRUN});
    // The input lines reported as they change.
    out += telnet::Client::command(
        telnet::SET_MODEMSTATE_MASK,
        {telnet::MODEM_CTS | telnet::MODEM_DSR | telnet::MODEM_DCD | telnet::MODEM_RI});
    // The flow control last: the server's last answer to SET-CONTROL is then its answer to it.
    const std::uint8_t flow = flowCode(settings.flow);
    out += telnet::Client::command(telnet::SET_CONTROL, {flow});
    const timespec deadline = DeadlineAfterMs(kConnectTimeoutMs);
    if (!line->sendAll(out, deadline, cancelFd))
        return Failure(OpenFailure::NoAnswer, name);
    const auto answered = [&] {
        for (const Asked &a : asked) {
            if (!t.answer(a.code))
                return false;
        }
        return t.comPortAgreed() && flowAnswered(t);
    };
    Applied applied;
    const auto judge = [&] {
        return JudgeRfc2217Answers(t, settings, name, applied);
    };
    // Bounded by the deadline however the server talks.
    for (;;) {
        if (t.comPortRefused())
            return Failure(OpenFailure::NotRfc2217, name);
        if (std::optional<OpenResult> refused = judge())
            return std::move(*refused);
        if (answered())
            break;
        const Wait w = WaitFor(*line, POLLIN, deadline, cancelFd);
        if (w == Wait::TimedOut) {
            // A server that answered the flow control with a code RFC 2217 does not have for
            // it did answer: say what.
            if (const auto &a = t.answer(telnet::SET_CONTROL); a && !a->empty() && !flowAnswered(t))
                return changed(name, Setting::Flow, settings, settings, true, (*a)[0]);
            return Failure(OpenFailure::NoAnswer, name);
        }
        if (w == Wait::Cancelled)
            return Failure(OpenFailure::Cancelled, name);
        if (w != Wait::Ready || line->fill() == net::SocketLine::Fill::Gone)
            return Failure(OpenFailure::ConnectionRefused, name);
    }
    t.clearData(); // whatever came before the port was ours
    line->agreed(applied);
    OpenResult r;
    r.line = std::move(line);
    r.error.device = name;
    return r;
}

} // namespace kinds

} // namespace serial
