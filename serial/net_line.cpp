// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "serial/net_line.h"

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
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace net {

namespace {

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

long long msLeft(std::chrono::steady_clock::time_point deadline)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline
                                                                 - std::chrono::steady_clock::now())
        .count();
}

} // namespace

bool IsNetworkName(const std::string &device)
{
    return device.rfind("rfc2217://", 0) == 0 || device.rfind("tcp://", 0) == 0;
}

std::optional<Target> ParseTarget(const std::string &device)
{
    Target t;
    std::string rest;
    if (device.rfind("rfc2217://", 0) == 0) {
        t.rfc2217 = true;
        rest = device.substr(10);
    } else if (device.rfind("tcp://", 0) == 0) {
        rest = device.substr(6);
    } else {
        return std::nullopt;
    }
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
        if (colon == std::string::npos || rest.find(':') != colon)
            return std::nullopt;
        t.host = rest.substr(0, colon);
    }
    t.port = rest.substr(colon + 1);
    if (t.host.empty() || t.port.empty() || t.port.size() > 5
        || t.port.find_first_not_of("0123456789") != std::string::npos || std::stoi(t.port) < 1
        || std::stoi(t.port) > 65535)
        return std::nullopt;
    return t;
}

int Connect(const Target &target, int timeoutMs, ConnectFailure &why, int &err)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    why = ConnectFailure::None;
    err = 0;

    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host = target.host, port = target.port] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_ADDRCONFIG;
        addrinfo *result = nullptr;
        const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &result);
        const int error = errno; // errno is the thread's own: taken here, not by the caller
        std::lock_guard<std::mutex> lock(lookup->mutex);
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
        if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; })) {
            lookup->abandoned = true; // the thread frees what it finds
            why = ConnectFailure::NoAnswer;
            return -1;
        }
        if (lookup->rc != 0) {
            why = lookup->rc == EAI_SYSTEM ? ConnectFailure::Other : ConnectFailure::NameNotFound;
            err = lookup->rc == EAI_SYSTEM ? lookup->error : 0;
            return -1;
        }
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
            pollfd pfd{s, POLLOUT, 0};
            // A signal only shortens the wait: it goes on with what is left of it.
            do {
                const long long left = msLeft(deadline);
                rc = left > 0 ? ::poll(&pfd, 1, static_cast<int>(left)) : 0;
            } while (rc < 0 && errno == EINTR);
            if (rc == 1) {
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
    why = ConnectFailure::None;
    err = 0;
    return fd;
}

} // namespace net
