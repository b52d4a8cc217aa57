// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// The client side of Telnet as RFC 2217 (Com Port Control) uses it: the option talk, the
// subnegotiations, and the data bytes between them. Pure: bytes in, bytes out, no I/O, so
// any traffic a server may send can be fed to it (the fuzz target does). Whatever arrives,
// memory stays bounded: data beyond kDataLimit drops the oldest bytes (as a UART overruns),
// a subnegotiation longer than kSubLimit is dropped whole.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace telnet {

inline constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250,
                              SE = 240;
inline constexpr std::uint8_t BINARY = 0, SGA = 3, COM_PORT = 44;

// RFC 2217 commands, client to server; the server answers with the code + 100. Its
// notifications arrive as NOTIFY_LINESTATE + 100 and NOTIFY_MODEMSTATE + 100.
inline constexpr std::uint8_t SET_BAUDRATE = 1, SET_DATASIZE = 2, SET_PARITY = 3, SET_STOPSIZE = 4,
                              SET_CONTROL = 5, NOTIFY_LINESTATE = 6, NOTIFY_MODEMSTATE = 7,
                              FLOWCONTROL_SUSPEND = 8, FLOWCONTROL_RESUME = 9,
                              SET_LINESTATE_MASK = 10, SET_MODEMSTATE_MASK = 11, PURGE_DATA = 12;
inline constexpr std::uint8_t PARITY_NONE = 1, PARITY_ODD = 2, PARITY_EVEN = 3, PARITY_MARK = 4,
                              PARITY_SPACE = 5;
inline constexpr std::uint8_t STOPSIZE_1 = 1, STOPSIZE_2 = 2, STOPSIZE_15 = 3;
inline constexpr std::uint8_t CONTROL_NO_FLOW = 1, CONTROL_XON_XOFF = 2, CONTROL_HARDWARE = 3,
                              CONTROL_BREAK_ON = 5, CONTROL_BREAK_OFF = 6, CONTROL_DTR_ON = 8,
                              CONTROL_DTR_OFF = 9, CONTROL_RTS_ON = 11, CONTROL_RTS_OFF = 12,
                              PURGE_RECEIVE = 1, PURGE_TRANSMIT = 2;
// Line state bits (NOTIFY_LINESTATE), and modem state bits (NOTIFY_MODEMSTATE).
inline constexpr std::uint8_t LINE_BREAK = 0x10, LINE_FRAMING = 0x08, LINE_PARITY = 0x04,
                              LINE_OVERRUN = 0x02;
inline constexpr std::uint8_t MODEM_DCD = 0x80, MODEM_RI = 0x40, MODEM_DSR = 0x20, MODEM_CTS = 0x10;

class Client
{
public:
    static constexpr std::size_t kDataLimit = 65536;
    static constexpr std::size_t kSubLimit = 64;

    // What the client asks for at the start: binary both ways, no go-ahead, and to send
    // Com Port commands.
    std::string greeting();

    // Takes bytes from the server. Data bytes go to data(); what the protocol obliges the
    // client to answer is appended to `reply`.
    void feed(const std::uint8_t *bytes, std::size_t count, std::string &reply);

    const std::deque<std::uint8_t> &data() const { return m_data; }
    // The oldest data byte and whether it came damaged: 0 good, 1 a parity or framing error
    // the server reported just before it. false when there is none.
    bool takeData(std::uint8_t &value, int &damage);
    void clearData();
    std::uint64_t overrun() const { return m_overrun; }

    // What the server's NOTIFY-LINESTATE messages have reported so far.
    struct LineErrors
    {
        std::uint64_t frame = 0, parity = 0, overrun = 0, brk = 0;
    };
    const LineErrors &lineErrors() const { return m_lineErrors; }
    // The last NOTIFY-MODEMSTATE (CTS, DSR, RI, DCD bits), if one came.
    std::optional<std::uint8_t> modemState() const { return m_modemState; }

    // One data byte on the wire (0xFF doubled; CR followed by NUL while not binary).
    std::string encode(std::uint8_t value) const;
    // A Com Port command (IAC SB 44 command value IAC SE, the value escaped).
    static std::string command(std::uint8_t code, const std::vector<std::uint8_t> &value);
    static std::vector<std::uint8_t> baudValue(std::uint32_t bitsPerSecond);

    // The server agreed to Com Port Control (DO 44), or refused it (DONT 44).
    bool comPortAgreed() const { return m_comPortAgreed; }
    bool comPortRefused() const { return m_comPortRefused; }
    // The last answer of the server to command `code` (the value it reports), if any.
    const std::optional<std::vector<std::uint8_t>> &answer(std::uint8_t code) const
    {
        return m_answers[code];
    }

private:
    enum class State { Data, Iac, Option, Sub, SubIac, CarriageReturn };
    struct Option
    {
        bool us = false; // we do it (after WILL, agreed by DO)
        bool him = false; // the server does it (after DO, agreed by WILL)
        bool askedUs = false; // we sent WILL and wait for the answer
        bool askedHim = false; // we sent DO and wait for the answer
    };

    void option(std::uint8_t verb, std::uint8_t opt, std::string &reply);
    void subnegotiation();
    void pushData(std::uint8_t value);
    void keepSub(std::uint8_t value);
    static bool wanted(std::uint8_t opt) { return opt == BINARY || opt == SGA || opt == COM_PORT; }

    State m_state = State::Data;
    std::uint8_t m_verb = 0;
    std::vector<std::uint8_t> m_sub;
    bool m_subTooLong = false;
    std::array<Option, 256> m_options{};
    std::deque<std::uint8_t> m_data;
    std::deque<std::uint8_t> m_damage; // alongside m_data
    int m_nextDamage = 0; // what the next data byte carries, from a line state report
    LineErrors m_lineErrors;
    std::optional<std::uint8_t> m_modemState;
    std::uint64_t m_overrun = 0;
    bool m_comPortAgreed = false;
    bool m_comPortRefused = false;
    std::array<std::optional<std::vector<std::uint8_t>>, 256> m_answers{};
};

} // namespace telnet
