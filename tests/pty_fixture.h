// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// Real pseudo-terminals for tests: either the test holds the far end itself (to read the
// line settings and the exact bytes), or the loopback device program plays the far end.

#include <functional>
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
    // Bytes written by write() that wait unread at the device end, once they have arrived
    // there (the kernel moves them over asynchronously): waits up to `timeoutMs` for some.
    int pendingAtDevice(int timeoutMs = 1000) const;
    // The device end's exclusive flag (TIOCGEXCL), read through the test's own descriptor:
    // opening it anew would be refused to anyone but root while the flag is set.
    bool exclusive() const;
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
    pid_t pid() const { return m_pid; }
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

// Maps Com1..Com4 to these paths through the port layer's resolver; ports not given map to
// paths that do not exist, so no test ever reaches a real serial port.
void UsePorts(const std::vector<std::string> &paths);
// Maps one Com to a path, the others as they were.
void UsePort(int portIndex, const std::string &path);

// A lock directory of the test's own for as long as it lives (tests must neither see nor
// leave lock files in the system's). Restores the previous paths when it goes.
class PrivateLockDir
{
public:
    PrivateLockDir();
    ~PrivateLockDir();
    PrivateLockDir(const PrivateLockDir &) = delete;
    PrivateLockDir &operator=(const PrivateLockDir &) = delete;
    const std::string &path() const { return m_path; }
    // The content of LCK..<name> in it, or "" if there is none.
    std::string read(const std::string &name) const;
    void write(const std::string &name, const std::string &content) const;

private:
    std::string m_path;
    std::string m_previous;
};

// Another program holding a device: a child process that opens `path` and, as asked, takes
// a flock, sets TIOCEXCL or writes a lock file `lockFile` with its PID (LockFileOnly: only
// that, without opening the device), then waits until the test ends it. Stands in for
// minicom, picocom or a getty.
class HolderProcess
{
public:
    enum Hold { OpenOnly, Flock, Exclusive, LockFileOnly };
    // `name`: the command name it goes by (ModemManager, brltty...), if not its own.
    HolderProcess(const std::string &path, Hold hold, const std::string &lockFile = {},
                  const std::string &name = {});
    ~HolderProcess();
    HolderProcess(const HolderProcess &) = delete;
    HolderProcess &operator=(const HolderProcess &) = delete;
    bool ok() const { return m_ready; }
    pid_t pid() const { return m_pid; }
    // Ends it with SIGKILL: nothing of its own clean-up runs (an exclusive flag stays).
    void killAbruptly();

private:
    pid_t m_pid = -1;
    bool m_ready = false;
    std::string m_lockFile;
};

// Runs `what` in a child process that has become user and group nobody (the caller must be
// root), and returns what it returned; "" when the child could not drop root.
std::string RunAsNobody(const std::function<std::string()> &what);

// Number of open descriptors of this process.
int OpenFdCount();

// Milliseconds on the monotonic clock.
double NowMs();
