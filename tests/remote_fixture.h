// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// Serial device servers for tests on 127.0.0.1: the real ser2net serving a pty whose far end
// is the loopback device, and a small fake server for what ser2net will not do on purpose
// (refusals, silence, hostile option traffic, hanging up, no longer reading).

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

// Where ser2net is installed (it lives in /usr/sbin, outside an ordinary user's PATH), or
// empty when it is not.
std::string Ser2netProgram();

// A free TCP port on 127.0.0.1, for a server to listen on next.
int FreeTcpPort();

class Ser2net
{
public:
    // Serves `device` on `port` as RFC 2217 (telnet(rfc2217)) or as raw TCP.
    Ser2net(const std::string &device, int port, bool rfc2217);
    ~Ser2net();
    Ser2net(const Ser2net &) = delete;
    Ser2net &operator=(const Ser2net &) = delete;
    bool ok() const { return m_ready; }
    void stop();

private:
    pid_t m_pid = -1;
    bool m_ready = false;
    std::string m_dir;
};

class FakeServer
{
public:
    // Listens on 127.0.0.1; `serve` runs on a thread of its own for the one connection it
    // accepts, with the connected socket.
    explicit FakeServer(std::function<void(int fd, FakeServer &self)> serve, int receiveBuffer = 0);
    ~FakeServer();
    FakeServer(const FakeServer &) = delete;
    FakeServer &operator=(const FakeServer &) = delete;
    int port() const { return m_port; }
    // Everything the client sent, as far as it was read.
    std::string received();
    // For `serve`: reads what has arrived (waits up to `ms`), records it and returns it.
    std::string read(int fd, int ms);
    // For `serve`: agrees to Com Port Control and answers every command as asked.
    void agreeAndAnswer(int fd, int ms);
    std::atomic<bool> stopping{false};

private:
    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
    std::string m_received;
    std::mutex m_lock;
};
