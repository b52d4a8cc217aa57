// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// Serial lines on other machines, behind a serial device server: "rfc2217://host:port"
// (Telnet Com Port Control: rate, framing, flow control, RTS/DTR, BREAK and purges reach the
// far port) and "tcp://host:port" (bytes only). Hosts are names, IPv4 addresses or IPv6 ones in
// brackets.

#include "serial/line.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace net {

struct Target
{
    bool rfc2217 = false;
    std::string host;
    std::string port;
};

// The network line a device name stands for, or nothing for a local device.
std::optional<Target> ParseTarget(const std::string &device);

enum class ConnectFailure { None, NameNotFound, Refused, NoAnswer, Cancelled, Other };

// The socket's send buffer (the kernel doubles it for its own bookkeeping).
inline constexpr int kSendBufferBytes = 2048;

// Connects within `timeoutMs` (the name lookup included): a non-blocking socket with
// TCP_NODELAY and a small send buffer, or -1 and why (`err` holds errno where one applies).
// The lookup runs on a thread of its own so that a resolver that never answers cannot hold
// the caller; `cancelFd` (or -1) readable gives the whole connect up (why: Cancelled).
int Connect(const Target &target, int timeoutMs, ConnectFailure &why, int &err, int cancelFd = -1);

// What a network line shares, whatever it speaks: the socket, sending one byte, reading
// ahead into a bounded queue, what the server's machine has not acknowledged, a hang-up.
class SocketLine : public serial::Line
{
public:
    static constexpr std::size_t kDataLimit = 65536;

    explicit SocketLine(int fd) : m_fd(fd) { }
    ~SocketLine() override;

    int fd() const override { return m_fd; }
    serial::Io write(std::uint8_t value) override;
    serial::Io read(std::uint8_t &value, serial::Mark &mark) override;
    bool pending() const override { return hasData(); }
    bool setModemLines(int bits, bool asserted) override
    {
        (void)bits, (void)asserted;
        return false; // bytes only
    }
    void purgeInput() override;
    std::uint32_t discardOutput() override;
    int queued() const override;
    bool alive() const override;
    serial::Applied applied() const override { return {}; } // bytes only: nothing is known
    void pump() override { fill(); } // one recv(), bounded; data is kept in the bounded queue

    enum class Fill { Got, Nothing, Gone };
    // One recv() of at most `limit` bytes, handed to take(). Gone on end of stream.
    Fill fill(std::size_t limit = 512, std::size_t *got = nullptr);
    // Sends `bytes` whole before the deadline, or false (the server takes too little).
    bool sendAll(const std::string &bytes, const timespec &deadline, int cancelFd);
    // Protocol talk: small, sent whole or not at all, never waited for.
    void sendControl(const std::string &bytes);

protected:
    // What one data byte looks like on the wire.
    virtual std::string encode(std::uint8_t value) const { return std::string(1, char(value)); }
    // Bytes as they arrived: queued as data (raw), or parsed (a protocol).
    virtual void take(const std::uint8_t *bytes, std::size_t count);
    virtual bool hasData() const { return !m_raw.empty(); }
    virtual bool popData(std::uint8_t &value, serial::Mark &mark);
    virtual void clearData() { m_raw.clear(); }

    int m_fd;

private:
    // Counts bytes put on the wire, and where each recent data byte ends there: TIOCOUTQ
    // counts wire bytes (Telnet commands, 0xFF doubled), the sent count data bytes.
    void wrote(std::size_t wireBytes) { m_wireSent.fetch_add(wireBytes); }
    void wroteData();

    std::deque<std::uint8_t> m_raw;
    std::atomic<std::uint64_t> m_wireSent{0}; // control talk may come from the owner's thread
    // More than the socket's send queue can ever hold unacknowledged (its buffer, doubled).
    static constexpr std::size_t kLedger = 4 * kSendBufferBytes;
    std::vector<std::uint64_t> m_dataEnds = std::vector<std::uint64_t>(kLedger, 0);
    std::uint64_t m_dataSent = 0;
};

// Connects to `target` and reports a failure to connect in the open's terms.
serial::OpenResult ConnectLine(const std::string &name, const Target &target, int cancelFd,
                               int &fd);

} // namespace net
