// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "serial/telnet.h"

namespace telnet {

namespace {

void put3(std::string &out, std::uint8_t a, std::uint8_t b, std::uint8_t c)
{
    out.push_back(static_cast<char>(a));
    out.push_back(static_cast<char>(b));
    out.push_back(static_cast<char>(c));
}

} // namespace

std::string Client::greeting()
{
    std::string out;
    for (std::uint8_t opt : {BINARY, SGA}) {
        put3(out, IAC, WILL, opt);
        put3(out, IAC, DO, opt);
        m_options[opt].askedUs = m_options[opt].askedHim = true;
    }
    put3(out, IAC, WILL, COM_PORT);
    m_options[COM_PORT].askedUs = true;
    return out;
}

std::string Client::encode(std::uint8_t value) const
{
    std::string out(1, static_cast<char>(value));
    if (value == IAC)
        out.push_back(static_cast<char>(IAC));
    else if (value == '\r' && !m_options[BINARY].us)
        out.push_back('\0'); // a bare CR means end of line to an NVT
    return out;
}

std::string Client::command(std::uint8_t code, const std::vector<std::uint8_t> &value)
{
    std::string out;
    put3(out, IAC, SB, COM_PORT);
    out.push_back(static_cast<char>(code));
    for (std::uint8_t b : value) {
        out.push_back(static_cast<char>(b));
        if (b == IAC)
            out.push_back(static_cast<char>(IAC));
    }
    out.push_back(static_cast<char>(IAC));
    out.push_back(static_cast<char>(SE));
    return out;
}

std::vector<std::uint8_t> Client::baudValue(std::uint32_t bps)
{
    return {static_cast<std::uint8_t>(bps >> 24), static_cast<std::uint8_t>(bps >> 16),
            static_cast<std::uint8_t>(bps >> 8), static_cast<std::uint8_t>(bps)};
}

void Client::pushData(std::uint8_t value)
{
    if (m_data.size() >= kDataLimit) {
        m_data.pop_front(); // overrun: the oldest byte is lost, as on a UART
        m_damage.pop_front();
        ++m_overrun;
    }
    m_data.push_back(value);
    m_damage.push_back(static_cast<std::uint8_t>(m_nextDamage));
    m_nextDamage = 0;
}

bool Client::takeData(std::uint8_t &value, int &damage)
{
    if (m_data.empty())
        return false;
    value = m_data.front();
    damage = m_damage.front();
    m_data.pop_front();
    m_damage.pop_front();
    return true;
}

void Client::clearData()
{
    m_data.clear();
    m_damage.clear();
    m_nextDamage = 0;
}

void Client::keepSub(std::uint8_t value)
{
    if (m_sub.size() < kSubLimit)
        m_sub.push_back(value);
    else
        m_subTooLong = true;
}

void Client::feed(const std::uint8_t *bytes, std::size_t count, std::string &reply)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = bytes[i];
        switch (m_state) {
        case State::CarriageReturn:
            // Not binary: CR NUL is a CR, CR LF a CR and an LF.
            m_state = State::Data;
            if (b == 0)
                break;
            [[fallthrough]];
        case State::Data:
            if (b == IAC) {
                m_state = State::Iac;
            } else {
                pushData(b);
                if (b == '\r' && !m_options[BINARY].him)
                    m_state = State::CarriageReturn;
            }
            break;
        case State::Iac:
            if (b == IAC) {
                pushData(IAC);
                m_state = State::Data;
            } else if (b == WILL || b == WONT || b == DO || b == DONT) {
                m_verb = b;
                m_state = State::Option;
            } else if (b == SB) {
                m_sub.clear();
                m_subTooLong = false;
                m_state = State::Sub;
            } else {
                m_state = State::Data; // NOP, DM, AYT, GA...: nothing for a serial line
            }
            break;
        case State::Option:
            option(m_verb, b, reply);
            m_state = State::Data;
            break;
        case State::Sub:
            if (b == IAC)
                m_state = State::SubIac;
            else
                keepSub(b);
            break;
        case State::SubIac:
            if (b == SE) {
                if (!m_subTooLong)
                    subnegotiation();
                m_state = State::Data;
                break;
            }
            if (b == IAC)
                keepSub(IAC); // a doubled 0xFF inside the value
            else
                m_subTooLong = true; // a broken server: read on until IAC SE, keeping nothing
            m_state = State::Sub;
            break;
        }
    }
}

// Not RFC 1143's queue machine, a one-shot subset of it: an option's state changes only on
// the other side's word, and only a change is answered, so two parties never loop. A server
// that keeps flipping an option gets one answer per flip.
void Client::option(std::uint8_t verb, std::uint8_t opt, std::string &reply)
{
    Option &o = m_options[opt];
    switch (verb) {
    case DO:
        if (wanted(opt)) {
            if (!o.us && !o.askedUs)
                put3(reply, IAC, WILL, opt);
            o.us = true;
            o.askedUs = false;
            if (opt == COM_PORT) {
                m_comPortAgreed = true;
                m_comPortRefused = false;
            }
        } else if (!o.askedUs) {
            put3(reply, IAC, WONT, opt);
            o.askedUs = true; // refused once; a repeated DO is not answered again
        }
        break;
    case DONT:
        if (o.us)
            put3(reply, IAC, WONT, opt);
        o.us = false;
        o.askedUs = false;
        if (opt == COM_PORT) {
            m_comPortAgreed = false;
            m_comPortRefused = true;
        }
        break;
    case WILL:
        if (opt == BINARY || opt == SGA) {
            if (!o.him && !o.askedHim)
                put3(reply, IAC, DO, opt);
            o.him = true;
            o.askedHim = false;
        } else if (!o.askedHim) {
            put3(reply, IAC, DONT, opt);
            o.askedHim = true;
        }
        break;
    case WONT:
        if (o.him)
            put3(reply, IAC, DONT, opt);
        o.him = false;
        o.askedHim = false;
        break;
    default:
        break;
    }
}

void Client::subnegotiation()
{
    // Com Port answers: IAC SB 44 <command + 100> <value> IAC SE. The line state marks the
    // data byte that follows it (the server reads the damaged byte after reporting it); the
    // modem state is kept.
    if (m_sub.size() < 2 || m_sub[0] != COM_PORT || m_sub[1] < 100)
        return;
    const std::uint8_t code = static_cast<std::uint8_t>(m_sub[1] - 100);
    if (code == NOTIFY_LINESTATE && m_sub.size() >= 3) {
        const std::uint8_t bits = m_sub[2];
        m_lineErrors.frame += (bits & LINE_FRAMING) ? 1 : 0;
        m_lineErrors.parity += (bits & LINE_PARITY) ? 1 : 0;
        m_lineErrors.overrun += (bits & LINE_OVERRUN) ? 1 : 0;
        m_lineErrors.brk += (bits & LINE_BREAK) ? 1 : 0;
        // A BREAK is counted only: servers differ in whether a byte stands for it.
        if (bits & (LINE_FRAMING | LINE_PARITY))
            m_nextDamage = 1;
        return;
    }
    if (code == NOTIFY_MODEMSTATE && m_sub.size() >= 3) {
        m_modemState = m_sub[2];
        return;
    }
    m_answers[code] = std::vector<std::uint8_t>(m_sub.begin() + 2, m_sub.end());
}

} // namespace telnet
