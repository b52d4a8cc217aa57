// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "tests/remote_fixture.h"

#include "tests/pty_fixture.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// The parts under test, by their plain names.

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Probes with a real connection that is closed at once, so the server sees one short visitor
// before the test's own client.
bool accepts(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = loopback(port);
    const bool ok = ::connect(s, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

} // namespace

std::string Ser2netProgram()
{
    for (const char *path : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"}) {
        if (::access(path, X_OK) == 0)
            return path;
    }
    return {};
}

// The socket is closed before returning so that the server can bind the port. The number is not
// reserved meanwhile, so start the server soon.
int FreeTcpPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    ::bind(s, reinterpret_cast<const sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// If no directory can be made, nothing is started: m_pid stays -1 and ok() is false.
Ser2net::Ser2net(const std::string &device, int port, bool rfc2217)
{
    // mkdtemp() replaces the X's in place, so this must be a writable array.
    char dir[] = "/tmp/orvane-ser2net-XXXXXX";
    if (!::mkdtemp(dir))
        return;
    m_dir = dir;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the child starts.
    std::ofstream(m_dir + "/ser2net.yaml")
        << "connection: &line\n"
        << "  accepter: " << (rfc2217 ? "telnet(rfc2217)," : "") << "tcp,127.0.0.1," << port << "\n"
        << "  connector: serialdev," << device << ",1200n81,local\n"
        << "  options:\n"
        << "    kickolduser: true\n";
    m_pid = ::fork();
    if (m_pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        const std::string conf = m_dir + "/ser2net.yaml", pid = m_dir + "/pid";
        // Empty if ser2net is not installed: execl() then fails, the child leaves with 127, and
        // the parent waits out its five seconds with ok() false.
        const std::string program = Ser2netProgram();
        ::execl(program.c_str(), "ser2net", "-n", "-u", "-P", pid.c_str(), "-c", conf.c_str(),
                static_cast<char *>(nullptr));
        ::_exit(127);
    }
    const double end = NowMs() + 5000;
    // Tries every 20 ms; the assignment leaves the last result in m_ready.
    while (NowMs() < end && !(m_ready = accepts(port)))
        ::usleep(20000);
}

void Ser2net::stop()
{
    // The guard matters: kill() with -1 would signal every process this user may signal. Resetting
    // m_pid makes the destructor's second call harmless.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

Ser2net::~Ser2net()
{
    // The program must be gone before its files are removed, and rmdir() needs the directory
    // empty.
    stop();
    if (!m_dir.empty()) {
        ::unlink((m_dir + "/ser2net.yaml").c_str());
        ::unlink((m_dir + "/pid").c_str());
        ::rmdir(m_dir.c_str());
    }
}

FakeServer::FakeServer(std::function<void(int, FakeServer &)> serve, int receiveBuffer)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before listen() so that the accepted connection inherits it; a small buffer makes the
    // client's sends stall sooner once `serve` stops reading.
    if (receiveBuffer > 0)
        ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a = loopback(0);
    ::bind(m_listener, reinterpret_cast<const sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&a), &len);
    m_port = ntohs(a.sin_port);
    ::listen(m_listener, 1);
    m_thread = std::thread([this, serve = std::move(serve)] {
        pollfd pfd{m_listener, POLLIN, 0};
        // Waits in 50 ms slices so that the destructor can end the thread even if no client ever
        // connects.
        while (!stopping && ::poll(&pfd, 1, 50) == 0) { }
        if (stopping)
            return;
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd < 0)
            return;
        serve(fd, *this);
        ::close(fd);
    });
}

FakeServer::~FakeServer()
{
    // The thread still polls the listener, so it is joined before the close. A `serve` that loops
    // has to watch `stopping` itself, or the join waits for it.
    stopping = true;
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_listener);
}

std::string FakeServer::received()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_received;
}

std::string FakeServer::read(int fd, int ms)
{
    std::string got;
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, ms) == 1) {
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            got.assign(buf, static_cast<std::size_t>(n));
    }
    // Locked only for the append, so received() on the test's thread does not wait out the poll.
    // Timeout, hang-up and error all return "".
    std::lock_guard<std::mutex> lock(m_lock);
    m_received += got;
    return got;
}

void FakeServer::agreeAndAnswer(int fd, int ms)
{
    const unsigned char hello[]
        = {255, 253, 44, 255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3};
    ::send(fd, hello, sizeof hello, MSG_NOSIGNAL);
    std::string pending;
    // Counts only commands numbered up to 4; higher ones are answered too but do not bring the end
    // nearer.
    int answered = 0;
    const double end = NowMs() + ms;
    while (answered < 4 && NowMs() < end && !stopping) {
        pending += read(fd, 20);
        // Each "IAC SB 44 cmd value IAC SE" gets "IAC SB 44 cmd+100 value IAC SE" back.
        for (std::size_t at; (at = pending.find("\xff\xfa\x2c")) != std::string::npos;) {
            const std::size_t end2 = pending.find("\xff\xf0", at + 3);
            // The command is not complete yet: it stays in `pending` until a later read brings its
            // end.
            if (end2 == std::string::npos)
                break;
            std::string answer = pending.substr(at, end2 + 2 - at);
            // For example, command 1 goes back as 101 with its value bytes unchanged.
            answer[3] = static_cast<char>(static_cast<unsigned char>(answer[3]) + 100);
            if (static_cast<unsigned char>(pending[at + 3]) <= 4)
                ++answered;
            ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            // Also drops whatever came before the command, such as option replies.
            pending.erase(0, end2 + 2);
        }
    }
}
