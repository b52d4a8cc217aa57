// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// Real pseudo-terminals for tests: either the test holds the far end itself (to read the
// line settings and the exact bytes), or the loopback device program plays the far end.

#include <string>
#include <sys/types.h>
#include <vector>

// A pty whose far (master) end this test holds; `path` is the device end the tool opens.
class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    int master() const { return m_master; }
    const std::string &path() const { return m_path; }
    bool ok() const { return m_master >= 0 && m_hold >= 0; }

    // Bytes the tool wrote, waiting up to `timeoutMs` for `count` of them.
    std::vector<unsigned char> read(std::size_t count, int timeoutMs = 2000);
    void write(const std::vector<unsigned char> &bytes);
    // The unplug: the far end goes away.
    void hangUp();

private:
    int m_master = -1;
    int m_hold = -1; // keeps the device end alive between the tool's opens
    std::string m_path;
};

// The loopback device program as a child process.
class LoopbackPeer
{
public:
    explicit LoopbackPeer(const std::vector<std::string> &args = {});
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer &) = delete;
    LoopbackPeer &operator=(const LoopbackPeer &) = delete;

    const std::string &path() const { return m_path; }
    bool ok() const { return !m_path.empty(); }
    // Stops the program and returns its closing figures ("read=N echoed=N ...").
    std::string stop();
    // The same figures while it goes on running.
    std::string figures();
    // Bytes it has read so far.
    long bytesRead();

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_path;
};

// Number of open descriptors of this process.
int OpenFdCount();

// Milliseconds on the monotonic clock.
double NowMs();
