// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "serial/net_line.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace net {

namespace {

// Turns a device name into a host and port, connects a TCP socket to it under one deadline, and
// carries serial bytes over that socket. Connect and its detached lookup thread share this record
// under its mutex: whichever of finished and abandoned is set first decides who frees the address
// list. SocketLine then owns the descriptor: fill hands received bytes to take, which queues them
// for popData. Sending reports wire bytes to wrote before wroteData notes where a data byte ends,
// an order discardOutput relies on when it compares those ends with the kernel's unacknowledged
// count.
struct Lookup
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    int rc = EAI_AGAIN;
    int error = 0; // errno of the lookup's own thread, for EAI_SYSTEM
    addrinfo *result = nullptr;
};

// Zero or negative once the deadline has passed. Connect tests for that before polling, because
// poll takes a negative timeout as wait forever.
long long msLeft(std::chrono::steady_clock::time_point deadline)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline
                                                                 - std::chrono::steady_clock::now())
        .count();
}

} // namespace

// With the scheme cut off, "[::1]:4000/" gives host ::1 and port 4000; one trailing slash is
// tolerated. A network name that does not parse gives nothing, just as a local device does.
std::optional<Target> ParseTarget(const std::string &device)
{
    const serial::LineKindInfo &kind = serial::KindOfLine(device);
    if (!kind.network)
        return std::nullopt;
    Target t;
    t.rfc2217 = kind.kind == serial::LineKind::Rfc2217;
    std::string rest = device.substr(std::char_traits<char>::length(kind.scheme));
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    std::size_t colon;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return std::nullopt;
        t.host = rest.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = rest.rfind(':');
        // Without brackets a second colon leaves the end of the host unclear, so "::1:4000" is
        // refused: its first colon is not its last.
        if (colon == std::string::npos || rest.find(':') != colon)
            return std::nullopt;
        t.host = rest.substr(0, colon);
    }
    t.port = rest.substr(colon + 1);
    // The order matters: stoi throws on empty or non-numeric text and on numbers too big for int,
    // so the length and digit tests come first. 65536 passes those and fails the range test.
    if (t.host.empty() || t.port.empty() || t.port.size() > 5
        || t.port.find_first_not_of("0123456789") != std::string::npos || std::stoi(t.port) < 1
        || std::stoi(t.port) > 65535)
        return std::nullopt;
    return t;
}

namespace {

// Looks without waiting and reads nothing from the descriptor, so a cancel stays visible to later
// checks. A negative descriptor means no cancel.
bool cancelled(int cancelFd)
{
    pollfd pfd{cancelFd, POLLIN, 0};
    return cancelFd >= 0 && ::poll(&pfd, 1, 0) > 0;
}

} // namespace

// The deadline covers the lookup and all addresses together, so a later address gets only the time
// earlier ones left. On success the caller owns the returned descriptor.
int Connect(const Target &target, int timeoutMs, ConnectFailure &why, int &err, int cancelFd)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    why = ConnectFailure::None;
    err = 0;

    auto lookup = std::make_shared<Lookup>();
    // Host and port are copied and the record is held by shared_ptr, since the detached thread may
    // outlive both this call and the target.
    std::thread([lookup, host = target.host, port = target.port] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_ADDRCONFIG;
        addrinfo *result = nullptr;
        const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &result);
        const int error = errno; // errno is the thread's own: taken here, not by the caller
        std::lock_guard<std::mutex> lock(lookup->mutex);
        // The caller has already returned, so nobody else would free the list.
        if (lookup->abandoned) {
            if (result)
                ::freeaddrinfo(result);
            return;
        }
        lookup->rc = rc;
        lookup->error = error;
        lookup->result = result;
        lookup->finished = true;
        lookup->done.notify_one();
    }).detach();
    addrinfo *addresses = nullptr;
    {
        std::unique_lock<std::mutex> lock(lookup->mutex);
        // In slices, so that a cancel is seen within one.
        for (;;) {
            // With 7 ms left the slice is 7 ms, not 20, so slicing does not stretch the deadline.
            const auto slice = std::min(
                deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
            if (lookup->done.wait_until(lock, slice, [&] { return lookup->finished; }))
                break;
            const bool gaveUp = cancelled(cancelFd);
            // The mutex is held again after the wait, so the lookup cannot finish between the
            // failed wait and the abandoned mark; otherwise its list would leak.
            if (gaveUp || std::chrono::steady_clock::now() >= deadline) {
                lookup->abandoned = true; // the thread frees what it finds
                why = gaveUp ? ConnectFailure::Cancelled : ConnectFailure::NoAnswer;
                return -1;
            }
        }
        if (lookup->rc != 0) {
            why = lookup->rc == EAI_SYSTEM ? ConnectFailure::Other : ConnectFailure::NameNotFound;
            err = lookup->rc == EAI_SYSTEM ? lookup->error : 0;
            return -1;
        }
        // The list belongs to this function from here on, and each way out must free it.
        addresses = lookup->result;
    }

    int fd = -1;
    why = ConnectFailure::NoAnswer;
    for (addrinfo *a = addresses; a && fd < 0; a = a->ai_next) {
        const int s
            = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0)
            continue;
        int rc = ::connect(s, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd pfd[2] = {{s, POLLOUT, 0}, {cancelFd, POLLIN, 0}};
            // A signal only shortens the wait: it goes on with what is left of it.
            do {
                // Once no time is left, poll is skipped and rc becomes 0, which is handled below
                // as a timeout.
                const long long left = msLeft(deadline);
                rc = left > 0 ? ::poll(pfd, cancelFd >= 0 ? 2 : 1, static_cast<int>(left)) : 0;
            } while (rc < 0 && errno == EINTR);
            // Tested before the socket, so a cancel wins even if the connection completed in the
            // same poll.
            if (rc > 0 && cancelFd >= 0 && pfd[1].revents != 0) {
                ::close(s);
                ::freeaddrinfo(addresses);
                why = ConnectFailure::Cancelled;
                return -1;
            }
            if (rc > 0) {
                // A socket turns writable when the connect ends, whether it worked or not;
                // SO_ERROR tells which. Its value goes into errno so that the code below reads
                // every failure from one place.
                int soError = 0;
                socklen_t len = sizeof soError;
                ::getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &len);
                rc = soError == 0 ? 0 : -1;
                errno = soError;
            } else {
                rc = -1;
                errno = ETIMEDOUT;
            }
        }
        if (rc == 0) {
            fd = s;
            break;
        }
        // Saved before close can change errno. Each failing address overwrites the last, so the
        // final one is what the caller hears about.
        err = errno;
        why = err == ECONNREFUSED ? ConnectFailure::Refused
            : err == ETIMEDOUT    ? ConnectFailure::NoAnswer
                                  : ConnectFailure::Other;
        ::close(s);
    }
    ::freeaddrinfo(addresses);
    if (fd < 0)
        return -1;
    // One byte per send must leave at once, not wait for company.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A small send buffer keeps what the socket took close to what the server acknowledged:
    // with the default (grown up to megabytes), a server that reads nothing was credited with
    // a million bytes before a write stalled.
    const int sendBuffer = kSendBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    // Clears what an earlier, failed address may have left.
    why = ConnectFailure::None;
    err = 0;
    return fd;
}

SocketLine::~SocketLine()
{
    ::close(m_fd);
}

// Again promises that nothing went out, so the caller may offer the same byte again. After a
// partial send that no longer holds, and the byte is finished here.
serial::Io SocketLine::write(std::uint8_t value)
{
    const std::string wire = encode(value);
    const ssize_t n = ::send(m_fd, wire.data(), wire.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(wire.size())) {
        wrote(wire.size());
        wroteData();
        return serial::Io::Done;
    }
    if (n > 0) {
        // If one of two wire bytes went out, it is counted here and sendAll counts the other, so
        // the total is right before wroteData. The -1 keeps a cancel from splitting the byte.
        wrote(static_cast<std::size_t>(n));
        // Half of an escaped byte went out: the rest must follow, or the stream is broken.
        if (sendAll(wire.substr(static_cast<std::size_t>(n)),
                    serial::DeadlineAfterMs(serial::kWriteStallMs), -1)) {
            wroteData();
            return serial::Io::Done;
        }
        return serial::Io::Gone;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return serial::Io::Again;
    return serial::Io::Gone;
}

// The socket is read only when the queue is empty, so bytes already received are delivered before
// a hang-up is reported. Again also covers received bytes that yielded no data.
serial::Io SocketLine::read(std::uint8_t &value, serial::Mark &mark)
{
    if (!hasData() && fill() == Fill::Gone)
        return serial::Io::Gone;
    return popData(value, mark) ? serial::Io::Done : serial::Io::Again;
}

bool SocketLine::popData(std::uint8_t &value, serial::Mark &mark)
{
    if (m_raw.empty())
        return false;
    value = m_raw.front();
    m_raw.pop_front();
    mark = serial::Mark::Good;
    return true;
}

// The limit must be above zero: a zero-length recv returns 0, which would pass for end of stream.
// `got` is written only on Got and counts bytes received, not bytes kept.
SocketLine::Fill SocketLine::fill(std::size_t limit, std::size_t *got)
{
    std::uint8_t buf[512];
    const ssize_t n = ::recv(m_fd, buf, std::min(limit, sizeof buf), MSG_DONTWAIT);
    if (n == 0)
        return Fill::Gone;
    if (n < 0)
        return errno == EINTR || errno == EAGAIN ? Fill::Nothing : Fill::Gone;
    if (got)
        *got = static_cast<std::size_t>(n);
    take(buf, static_cast<std::size_t>(n));
    return Fill::Got;
}

void SocketLine::take(const std::uint8_t *bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        // The oldest byte makes room: with 65536 queued, the next arrival pushes out the front
        // one.
        if (m_raw.size() >= kDataLimit)
            m_raw.pop_front(); // overrun, as on a UART
        m_raw.push_back(bytes[i]);
    }
}

void SocketLine::purgeInput()
{
    // Only what had arrived when the purge began: a server that never stops sending must
    // not hold us here.
    int queued = 0;
    if (::ioctl(m_fd, FIONREAD, &queued) != 0 || queued < 0)
        queued = 0;
    // For 1300 queued bytes this reads 512, 512 and 276. They pass through take rather than being
    // thrown away unread, so an override that parses a protocol still sees them; clearData then
    // drops the data.
    for (auto left = static_cast<std::size_t>(queued); left > 0;) {
        std::size_t got = 0;
        if (fill(left, &got) != Fill::Got)
            break;
        left -= std::min(got, left);
    }
    clearData();
}

void SocketLine::wroteData()
{
    // A ring of 8192 ends (4 * 2048): data byte number 8192, counted from 0, overwrites slot 0.
    // m_dataSent itself does not wrap with it.
    m_dataEnds[m_dataSent++ % kLedger] = m_wireSent.load();
}

std::uint32_t SocketLine::discardOutput()
{
    // What the server's machine has not acknowledged yet never counted as sent: those data
    // bytes are reported as dropped (they may still arrive). The server does not say what its
    // own buffers held. A data byte is unacknowledged while any of its wire bytes is.
    const auto unacknowledged = static_cast<std::uint64_t>(queued());
    const std::uint64_t wire = m_wireSent.load();
    // With ends 1, 3 and 4, four wire bytes sent and two unacknowledged, acknowledged is 2, so the
    // bytes ending at 3 and 4 count as dropped. The min keeps the unsigned subtraction from
    // wrapping.
    const std::uint64_t acknowledged = wire - std::min(unacknowledged, wire);
    std::uint32_t dropped = 0;
    // Ends only grow, so walking back from the newest can stop at the first acknowledged one. The
    // second bound stays within the last kLedger entries, as older ones are overwritten.
    for (std::uint64_t i = m_dataSent; i > 0 && i + kLedger > m_dataSent; --i) {
        if (m_dataEnds[(i - 1) % kLedger] <= acknowledged)
            break;
        ++dropped;
    }
    return dropped;
}

int SocketLine::queued() const
{
    int queued = 0;
    if (::ioctl(m_fd, TIOCOUTQ, &queued) != 0 || queued < 0)
        queued = 0;
    return queued;
}

// A peer that has closed just its sending side already counts as gone, even if received bytes are
// still unread.
bool SocketLine::alive() const
{
    pollfd pfd{m_fd, POLLRDHUP, 0};
    return ::poll(&pfd, 1, 0) >= 0 && !(pfd.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

// False can follow a partial send. The part that went out is already counted by wrote, so
// m_wireSent stays right.
bool SocketLine::sendAll(const std::string &bytes, const timespec &deadline, int cancelFd)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n
            = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            wrote(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (serial::WaitFor(*this, POLLOUT, deadline, cancelFd) != serial::Wait::Ready)
            return false;
    }
    return true;
}

void SocketLine::sendControl(const std::string &bytes)
{
    // A server that reads nothing more cannot hold the tool here; the next data byte meets
    // the write bound.
    if (bytes.empty())
        return;
    const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // Counted as wire bytes without wroteData: control talk moves the ends of later data bytes but
    // is not itself reported as dropped.
    if (n > 0)
        wrote(static_cast<std::size_t>(n));
}

// An empty result means success, with the descriptor in `fd` for the caller to own; on failure
// `fd` is -1.
serial::OpenResult ConnectLine(const std::string &name, const Target &target, int cancelFd, int &fd)
{
    ConnectFailure why = ConnectFailure::None;
    int err = 0;
    fd = Connect(target, serial::kConnectTimeoutMs, why, err, cancelFd);
    if (fd >= 0)
        return {};
    switch (why) {
    case ConnectFailure::NameNotFound:
        return serial::Failure(serial::OpenFailure::NameNotFound, name);
    case ConnectFailure::Refused:
        return serial::Failure(serial::OpenFailure::ConnectionRefused, name, err);
    // `err` is 0 here when the lookup ran out of time, and ETIMEDOUT when a connect did.
    case ConnectFailure::NoAnswer:
        return serial::Failure(serial::OpenFailure::NoAnswer, name, err);
    // `err` is left out, since it may still hold the errno of an address tried before the cancel.
    case ConnectFailure::Cancelled:
        return serial::Failure(serial::OpenFailure::Cancelled, name);
    default:
        return serial::Failure(serial::OpenFailure::Other, name, err);
    }
}

} // namespace net
