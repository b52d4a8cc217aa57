// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// The loopback device behind a serial device server: an RFC 2217 server on 127.0.0.1 whose
// far port has a device with its send and receive wires joined. The device keeps a rate and
// a framing of its own; bytes sent with other settings come back as a UART would see them:
// damaged, reported as a framing or parity error. Its modem lines follow a wiring of choice
// (the loopback plug joins RTS to CTS and DTR to DSR and DCD), reported as a real server
// would, and it takes BREAK. One client at a time.

#include "tools/rfc2217_device.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr std::uint8_t BINARY = 0, SGA = 3, COM_PORT = 44;

struct Pending
{
    long long dueNs;
    std::uint8_t byte;
    bool damaged;
};

// The far port as the client set it, and the device's own.
struct Port
{
    std::uint32_t rate = 9600;
    std::uint8_t dataSize = 8;
    std::uint8_t parity = 1; // RFC 2217: 1 none, 2 odd, 3 even, 4 mark, 5 space
    std::uint8_t stopSize = 1;
    std::uint8_t flow = 1;
    bool dtr = false, rts = false, brk = false;
    std::uint8_t lineMask = 0, modemMask = 0;
};

class Session
{
public:
    Session(int fd, const DeviceOptions &opt) : m_fd(fd), m_opt(opt) { }
    ~Session() { ::close(m_fd); }

    int fd() const { return m_fd; }

    // Reads what the client sent; false when it has gone.
    bool readClient(Figures &figures)
    {
        std::uint8_t buf[512];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return false;
        for (ssize_t i = 0; i < n; ++i)
            feed(buf[i], figures);
        flush();
        return true;
    }

    // Echoes what is due; returns how long until the next is due (-1: nothing waits).
    int serve(Figures &figures)
    {
        const long long t = nowNs();
        while (!m_queue.empty() && m_queue.front().dueNs <= t) {
            const Pending p = m_queue.front();
            m_queue.pop_front();
            if (p.damaged && (m_port.lineMask & 0x0C))
                sub(106, {static_cast<std::uint8_t>(mismatchBits() & m_port.lineMask)});
            data(p.byte);
            ++figures.echoed;
        }
        flush();
        if (m_queue.empty())
            return -1;
        return static_cast<int>(std::max(0LL, (m_queue.front().dueNs - t + 999999) / 1000000));
    }

private:
    enum class State { Data, Iac, Verb, Sub, SubIac };

    void feed(std::uint8_t b, Figures &figures)
    {
        switch (m_state) {
        case State::Data:
            if (b == IAC)
                m_state = State::Iac;
            else
                take(b, figures);
            break;
        case State::Iac:
            if (b == IAC) {
                take(IAC, figures);
                m_state = State::Data;
            } else if (b == WILL || b == WONT || b == DO || b == DONT) {
                m_verb = b;
                m_state = State::Verb;
            } else if (b == SB) {
                m_sub.clear();
                m_state = State::Sub;
            } else {
                m_state = State::Data;
            }
            break;
        case State::Verb:
            option(m_verb, b);
            m_state = State::Data;
            break;
        case State::Sub:
            if (b == IAC)
                m_state = State::SubIac;
            else if (m_sub.size() < 64)
                m_sub.push_back(b);
            break;
        case State::SubIac:
            if (b == SE) {
                command();
                m_state = State::Data;
            } else {
                if (m_sub.size() < 64)
                    m_sub.push_back(b);
                m_state = State::Sub;
            }
            break;
        }
    }

    void option(std::uint8_t verb, std::uint8_t opt)
    {
        const bool wanted = opt == BINARY || opt == SGA || opt == COM_PORT;
        if (verb == WILL && !m_agreedHim[opt]) {
            m_agreedHim[opt] = true;
            put({IAC, static_cast<std::uint8_t>(wanted ? DO : DONT), opt});
        } else if (verb == DO && !m_agreedUs[opt]) {
            m_agreedUs[opt] = true;
            put({IAC, static_cast<std::uint8_t>(wanted && opt != COM_PORT ? WILL : WONT), opt});
        }
    }

    // A byte from the client goes over the far line to the device, which sends it back.
    void take(std::uint8_t b, Figures &figures)
    {
        ++figures.read;
        if (m_opt.silent)
            return;
        const std::uint8_t bits = mismatchBits();
        // A UART at other settings reads other bits: the byte comes back changed.
        const std::uint8_t back = bits ? static_cast<std::uint8_t>(b ^ 0x5A) : b;
        m_queue.push_back({nowNs() + m_opt.delayMs * 1000000LL, back, bits != 0});
    }

    // The line state a byte meets at the device: framing error when the rate (off by more than
    // a UART's tolerance) or the stop bits differ, parity error when the parity or the data
    // size does.
    std::uint8_t mismatchBits() const
    {
        std::uint8_t bits = 0;
        const double off = 100.0 * std::abs(static_cast<double>(m_port.rate) - m_opt.rate)
            / static_cast<double>(m_opt.rate);
        if (off > 2.0 || m_port.stopSize != m_opt.stopSize)
            bits |= 0x08;
        if (m_port.parity != m_opt.parity || m_port.dataSize != m_opt.dataSize)
            bits |= 0x04;
        return bits;
    }

    std::uint8_t modemState() const
    {
        std::uint8_t s = 0;
        const auto wire = [&](bool from, int to) {
            return static_cast<std::uint8_t>(from ? to : 0);
        };
        switch (m_opt.wiring) {
        case Wiring::LoopbackPlug:
            s = static_cast<std::uint8_t>(s | wire(m_port.rts, 0x10)); // CTS
            s = static_cast<std::uint8_t>(s | wire(m_port.dtr, 0x20 | 0x80)); // DSR, DCD
            break;
        case Wiring::DtrDsr:
            s = static_cast<std::uint8_t>(s | wire(m_port.dtr, 0x20));
            break;
        case Wiring::None:
            break;
        }
        return s;
    }

    void notifyModem(std::uint8_t before)
    {
        const std::uint8_t now = modemState();
        if (now == before || !m_port.modemMask)
            return;
        // Delta bits (the low nibble) say which lines changed.
        std::uint8_t delta = 0;
        if ((now ^ before) & 0x10)
            delta |= 0x01;
        if ((now ^ before) & 0x20)
            delta |= 0x02;
        if ((now ^ before) & 0x80)
            delta |= 0x08;
        sub(107, {static_cast<std::uint8_t>((now | delta) & m_port.modemMask)});
    }

    void command()
    {
        if (m_sub.size() < 2 || m_sub[0] != COM_PORT)
            return;
        const std::uint8_t code = m_sub[1];
        std::vector<std::uint8_t> v(m_sub.begin() + 2, m_sub.end());
        const std::uint8_t first = v.empty() ? 0 : v[0];
        switch (code) {
        case 1: // SET-BAUDRATE
            if (v.size() == 4) {
                const std::uint32_t asked = (std::uint32_t(v[0]) << 24)
                    | (std::uint32_t(v[1]) << 16) | (std::uint32_t(v[2]) << 8) | v[3];
                if (asked != 0)
                    m_port.rate = asked;
            }
            sub(101,
                {static_cast<std::uint8_t>(m_port.rate >> 24),
                 static_cast<std::uint8_t>(m_port.rate >> 16),
                 static_cast<std::uint8_t>(m_port.rate >> 8),
                 static_cast<std::uint8_t>(m_port.rate)});
            break;
        case 2:
            if (first)
                m_port.dataSize = first;
            sub(102, {m_port.dataSize});
            break;
        case 3:
            if (first)
                m_port.parity = first;
            sub(103, {m_port.parity});
            break;
        case 4:
            if (first)
                m_port.stopSize = first;
            sub(104, {m_port.stopSize});
            break;
        case 5: { // SET-CONTROL
            const std::uint8_t modem = modemState();
            std::uint8_t answer = first;
            if (first >= 1 && first <= 3)
                m_port.flow = first;
            else if (first == 0 || first == 4)
                answer = m_port.flow;
            else if (first == 5 || first == 6) {
                if (first == 5 && !m_port.brk)
                    m_breakStartNs = nowNs();
                if (first == 6 && m_port.brk)
                    reportBreak();
                m_port.brk = first == 5;
            } else if (first == 7)
                answer = m_port.brk ? 5 : 6;
            else if (first == 8 || first == 9)
                switchLine(m_port.dtr, first == 8, m_dtrOnNs, "dtr");
            else if (first == 10)
                answer = m_port.dtr ? 8 : 9;
            else if (first == 11 || first == 12)
                switchLine(m_port.rts, first == 11, m_rtsOnNs, "rts");
            else if (first == 13)
                answer = m_port.rts ? 11 : 12;
            sub(105, {answer});
            notifyModem(modem);
            break;
        }
        case 10:
            m_port.lineMask = first;
            sub(110, {first});
            break;
        case 11: {
            const bool first_mask = m_port.modemMask == 0;
            m_port.modemMask = first;
            sub(111, {first});
            if (first_mask && first)
                sub(107, {static_cast<std::uint8_t>(modemState() & first)}); // the state now
            break;
        }
        case 12:
            if (first & 1)
                m_queue.clear(); // what the device sent and nobody took yet
            sub(112, {first});
            break;
        default:
            break;
        }
    }

    // A line that goes off after being on prints how long it was on ("dtr 100.2 ms"), so a
    // pulse can be measured at the device.
    void switchLine(bool &line, bool on, long long &onSinceNs, const char *name)
    {
        if (on && !line)
            onSinceNs = nowNs();
        if (!on && line) {
            std::fprintf(stdout, "%s %.1f ms\n", name,
                         static_cast<double>(nowNs() - onSinceNs) / 1e6);
            std::fflush(stdout);
        }
        line = on;
    }

    void reportBreak()
    {
        const double ms = static_cast<double>(nowNs() - m_breakStartNs) / 1e6;
        std::fprintf(stdout, "break %.1f ms\n", ms);
        std::fflush(stdout);
    }

    void sub(std::uint8_t code, std::initializer_list<std::uint8_t> value)
    {
        put({IAC, SB, COM_PORT, code});
        for (std::uint8_t b : value) {
            m_out.push_back(static_cast<char>(b));
            if (b == IAC)
                m_out.push_back(static_cast<char>(IAC));
        }
        put({IAC, SE});
    }

    void data(std::uint8_t b)
    {
        m_out.push_back(static_cast<char>(b));
        if (b == IAC)
            m_out.push_back(static_cast<char>(IAC));
    }

    void put(std::initializer_list<std::uint8_t> bytes)
    {
        for (std::uint8_t b : bytes)
            m_out.push_back(static_cast<char>(b));
    }

    void flush()
    {
        while (!m_out.empty()) {
            const ssize_t n = ::send(m_fd, m_out.data(), m_out.size(), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            m_out.erase(0, static_cast<std::size_t>(n));
        }
    }

    int m_fd;
    const DeviceOptions &m_opt;
    State m_state = State::Data;
    std::uint8_t m_verb = 0;
    std::vector<std::uint8_t> m_sub;
    bool m_agreedHim[256] = {};
    bool m_agreedUs[256] = {};
    Port m_port;
    std::deque<Pending> m_queue;
    std::string m_out;
    long long m_breakStartNs = 0;
    long long m_dtrOnNs = 0, m_rtsOnNs = 0;
};

} // namespace

void PrintFigures(const Figures &f)
{
    std::printf("read=%llu echoed=%llu dropped=%llu flooded=%llu\n", f.read, f.echoed, f.dropped,
                f.flooded);
    std::fflush(stdout);
}

int RunRfc2217Device(const DeviceOptions &opt, volatile std::sig_atomic_t &stop,
                     volatile std::sig_atomic_t &report, const sigset_t &waiting)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // a test device: nobody else's to reach
    at.sin_port = htons(static_cast<std::uint16_t>(opt.port));
    socklen_t len = sizeof at;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0
        || ::listen(listener, 4) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&at), &len) != 0) {
        std::perror("orvane-loopback: listen");
        return 1;
    }
    std::printf("rfc2217://127.0.0.1:%u\n", ntohs(at.sin_port));
    std::fflush(stdout);

    Figures figures;
    std::unique_ptr<Session> session;
    while (!stop) {
        if (report) {
            report = 0;
            PrintFigures(figures);
        }
        const int due = session ? session->serve(figures) : -1;
        pollfd fds[2] = {{listener, POLLIN, 0}, {session ? session->fd() : -1, POLLIN, 0}};
        const timespec span{due / 1000, (due % 1000) * 1000000L};
        const int n = ::ppoll(fds, 2, due < 0 ? nullptr : &span, &waiting);
        if (n < 0 && errno != EINTR)
            break;
        if (n > 0 && (fds[0].revents & POLLIN)) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                session = std::make_unique<Session>(fd, opt); // the last client wins
            }
        }
        if (n > 0 && session && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))
            && !session->readClient(figures))
            session.reset();
    }
    PrintFigures(figures);
    ::close(listener);
    return 0;
}
