// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// A stand-in for a device with its send and receive wires looped: makes a pseudo-terminal,
// prints the path of its device end, and echoes each byte written there. Options make it
// slow, mute, forgetful, noisy or unplug itself, so every path of the tool can be tried without
// hardware.

#include "tools/rfc2217_device.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_report = 0;
sigset_t g_waiting; // the signal mask while waiting: the handled signals let in

void onReport(int)
{
    g_report = 1;
}

void onSignal(int)
{
    g_stop = 1;
}

void onSignal(int);
void onReport(int);

// The signals are let in only while waiting (ppoll): one arriving between the check of the
// flags and the wait would otherwise be lost, and with nothing to echo the wait has no end.
void installSignals()
{
    struct sigaction sa
    {
    };
    sa.sa_handler = &onSignal;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
    struct sigaction report
    {
    };
    report.sa_handler = &onReport;
    ::sigaction(SIGUSR1, &report, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t handled;
    sigemptyset(&handled);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1})
        sigaddset(&handled, sig);
    ::sigprocmask(SIG_BLOCK, &handled, &g_waiting);
}

bool parseFraming(const char *text, DeviceOptions &device)
{
    const std::string f = text;
    if (f.size() != 3 || f[0] < '5' || f[0] > '8' || (f[2] != '1' && f[2] != '2'))
        return false;
    const std::string letters = "NOEMS"; // RFC 2217's order: none, odd, even, mark, space
    const std::size_t parity = letters.find(static_cast<char>(std::toupper(f[1])));
    if (parity == std::string::npos)
        return false;
    device.dataSize = static_cast<std::uint8_t>(f[0] - '0');
    device.parity = static_cast<std::uint8_t>(parity + 1);
    device.stopSize = static_cast<std::uint8_t>(f[2] - '0');
    return true;
}

bool parseWiring(const char *text, Wiring &wiring)
{
    const std::string w = text;
    if (w == "loopback-plug")
        wiring = Wiring::LoopbackPlug;
    else if (w == "dtr-dsr")
        wiring = Wiring::DtrDsr;
    else if (w == "none")
        wiring = Wiring::None;
    else
        return false;
    return true;
}

struct Options
{
    long delayMs = 0; // reply delay
    bool silent = false; // take bytes, answer nothing
    long answerFirst = -1; // answer only the first N bytes (-1: all)
    long ignoreFirst = 0; // answer nothing to the first N bytes
    long hangupAfter = -1; // hang up when byte N+1 arrives (-1: never)
    long floodPerSecond = 0; // unrequested bytes per second
    long corruptEvery = 0; // damage every Nth echo (0: none)
    long flipBit = 0; // ...by flipping this bit
    bool exclusive = false; // keep the device end to itself (TIOCEXCL on its own hold)
    bool letGo = false; // keep no hold of the device end at all
    std::string link; // the device's name: a link to the pty, re-pointed when it comes back
    long returnAfterMs = -1; // after a hang-up, come back as a new pty this much later
    long returns = 1; // ...this many times
};

void usage()
{
    std::fputs(
        "usage: orvane-loopback [--delay MS] [--silent] [--answer N] [--ignore N]\n"
        "                       [--hangup N] [--flood PER_SECOND] [--corrupt N [--bit B]]\n"
        "                       [--exclusive | --let-go]\n"
        "                       [--link PATH [--return-after MS [--returns K]]]\n"
        "       orvane-loopback --rfc2217 PORT [--rate BPS] [--framing 8N1]\n"
        "                       [--wiring loopback-plug|dtr-dsr|none] [--delay MS] [--silent]\n"
        "Prints the device path to use (orvane-rs232c --com1 <path>), then echoes every\n"
        "byte written to it until interrupted. On exit prints\n"
        "\"read=N echoed=N dropped=N flooded=N\"; SIGUSR1 prints that line at once.\n"
        "  --delay MS     answer each byte MS milliseconds after it arrived\n"
        "  --silent       answer nothing\n"
        "  --answer N     answer only the first N bytes\n"
        "  --ignore N     answer nothing to the first N bytes\n"
        "  --hangup N     after N bytes, hang up when the next one arrives (an unplug)\n"
        "  --flood R      also send R unrequested bytes per second\n"
        "  --corrupt N    echo every Nth byte with one bit flipped (a noisy line)...\n"
        "  --bit B        ...bit B, 0 (least significant, the default) to 7\n"
        "  --exclusive    hold the device end exclusively (TIOCEXCL), as a program that\n"
        "                 keeps the port to itself does\n"
        "  --let-go       keep no hold of the device end: once its last user closes it,\n"
        "                 nobody holds it (as pty makers that do not open it themselves)\n"
        "  --link PATH    name the device by PATH, a link to the pty (printed instead)\n"
        "  --return-after MS  after a hang-up, come back MS later as a new pty behind\n"
        "                 the same link (a device plugged in again), and hang up again\n"
        "                 after --hangup N more bytes...\n"
        "  --returns K    ...K times (default 1); the last life does not hang up\n"
        "  --rfc2217 PORT be a serial device server (RFC 2217) on 127.0.0.1:PORT (0: any)\n"
        "                 whose far port has the device; prints rfc2217://127.0.0.1:PORT\n"
        "  --rate BPS     the device's own rate (default 9600)...\n"
        "  --framing F    ...and framing (default 8N1): bytes sent at other settings come\n"
        "                 back damaged, reported as framing or parity errors\n"
        "  --wiring W     its modem lines: loopback-plug (RTS to CTS, DTR to DSR and DCD;\n"
        "                 the default), dtr-dsr, or none\n"
        "                 A BREAK the client sends prints \"break N ms\".\n",
        stderr);
}

bool parseCount(const char *text, long &out)
{
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < 0)
        return false;
    out = v;
    return true;
}

struct Pending
{
    long long dueNs;
    std::uint8_t byte;
};

struct Pty
{
    int master = -1;
    int slaveHold = -1;
    std::string path;
};

bool openPty(const Options &opt, Pty &pty)
{
    pty.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.master < 0 || ::grantpt(pty.master) != 0 || ::unlockpt(pty.master) != 0) {
        std::perror("orvane-loopback: pseudo-terminal");
        return false;
    }
    const char *slaveName = ::ptsname(pty.master);
    if (!slaveName) {
        std::perror("orvane-loopback: ptsname");
        return false;
    }
    pty.path = slaveName;
    // Holding the device end open keeps the pty alive between the tool's close and re-open;
    // otherwise every close would look like an unplug here. Raw, so it never echoes itself.
    pty.slaveHold = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.slaveHold < 0) {
        std::perror("orvane-loopback: open device end");
        return false;
    }
    termios tio{};
    ::tcgetattr(pty.slaveHold, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(pty.slaveHold, TCSANOW, &tio);
    if (opt.exclusive && ::ioctl(pty.slaveHold, TIOCEXCL) != 0) {
        std::perror("orvane-loopback: TIOCEXCL");
        return false;
    }
    if (opt.letGo) { // the settings stay with the pty; only the hold goes
        ::close(pty.slaveHold);
        pty.slaveHold = -1;
    }
    // A real line drops what nobody reads (overrun); it never stops the sender. Blocking
    // here would stall the tool's writes once its unread echoes fill the pty.
    ::fcntl(pty.master, F_SETFL, ::fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    return true;
}

// Echoes on `master` until stopped (false) or until it hangs up (true): when the byte after
// the first `hangupAfter` of this life arrives (-1: never).
bool serve(const Options &opt, int master, long hangupAfter, Figures &f)
{
    const sigset_t &waiting = g_waiting;
    const unsigned long long lifeStart = f.read;
    std::deque<Pending> queue;
    const long long floodStepNs = opt.floodPerSecond > 0 ? 1000000000LL / opt.floodPerSecond : 0;
    long long nextFloodNs = nowNs() + floodStepNs;
    bool hungUp = false;

    auto send = [&](std::uint8_t b) {
        const ssize_t n = ::write(master, &b, 1);
        return n == 1;
    };

    while (!g_stop && !hungUp) {
        if (g_report) {
            g_report = 0;
            PrintFigures(f);
        }
        int timeoutMs = -1;
        const long long now = nowNs();
        if (!queue.empty())
            timeoutMs
                = static_cast<int>(std::max(0LL, (queue.front().dueNs - now + 999999) / 1000000));
        if (floodStepNs > 0) {
            const int floodWait
                = static_cast<int>(std::max(0LL, (nextFloodNs - now + 999999) / 1000000));
            timeoutMs = timeoutMs < 0 ? floodWait : std::min(timeoutMs, floodWait);
        }
        pollfd pfd{master, POLLIN, 0};
        const timespec span{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
        const int n = ::ppoll(&pfd, 1, timeoutMs < 0 ? nullptr : &span, &waiting);
        if (n < 0 && errno != EINTR)
            break;
        if (n > 0 && (pfd.revents & (POLLIN | POLLHUP)) == POLLHUP) {
            // Nobody has the device end open (--let-go): the hang-up stays until someone
            // does, so look again a little later rather than spin.
            const timespec idle{0, 10 * 1000000L};
            ::ppoll(nullptr, 0, &idle, &waiting);
        }

        if (n > 0 && (pfd.revents & POLLIN)) {
            std::uint8_t buf[512];
            const ssize_t got = ::read(master, buf, sizeof buf);
            for (ssize_t i = 0; i < got; ++i) {
                if (hangupAfter >= 0 && static_cast<long>(f.read - lifeStart) >= hangupAfter) {
                    hungUp = true;
                    break;
                }
                const long index = static_cast<long>(f.read);
                const bool answer = !opt.silent && index >= opt.ignoreFirst
                    && (opt.answerFirst < 0 || index < opt.answerFirst);
                ++f.read;
                std::uint8_t reply = buf[i];
                if (opt.corruptEvery > 0 && (index + 1) % opt.corruptEvery == 0)
                    reply = static_cast<std::uint8_t>(reply ^ (1u << opt.flipBit));
                if (answer)
                    queue.push_back({nowNs() + opt.delayMs * 1000000LL, reply});
            }
        }
        const long long t = nowNs();
        while (!queue.empty() && queue.front().dueNs <= t) {
            if (send(queue.front().byte))
                ++f.echoed;
            else
                ++f.dropped;
            queue.pop_front();
        }
        while (floodStepNs > 0 && nextFloodNs <= t) {
            if (send(static_cast<std::uint8_t>(0xA5 ^ f.flooded)))
                ++f.flooded;
            nextFloodNs += floodStepNs;
        }
    }
    return hungUp;
}

} // namespace

int main(int argc, char **argv)
{
    Options opt;
    DeviceOptions device;
    bool server = false;
    long port = 0, rate = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--silent") {
            opt.silent = true;
        } else if (arg == "--exclusive") {
            opt.exclusive = true;
        } else if (arg == "--let-go") {
            opt.letGo = true;
        } else if (arg == "--delay" && hasValue && parseCount(argv[i + 1], opt.delayMs)) {
            ++i;
        } else if (arg == "--answer" && hasValue && parseCount(argv[i + 1], opt.answerFirst)) {
            ++i;
        } else if (arg == "--ignore" && hasValue && parseCount(argv[i + 1], opt.ignoreFirst)) {
            ++i;
        } else if (arg == "--hangup" && hasValue && parseCount(argv[i + 1], opt.hangupAfter)) {
            ++i;
        } else if (arg == "--link" && hasValue && argv[i + 1][0] != '\0') {
            opt.link = argv[++i];
        } else if (arg == "--return-after" && hasValue
                   && parseCount(argv[i + 1], opt.returnAfterMs)) {
            ++i;
        } else if (arg == "--returns" && hasValue && parseCount(argv[i + 1], opt.returns)) {
            ++i;
        } else if (arg == "--flood" && hasValue && parseCount(argv[i + 1], opt.floodPerSecond)) {
            ++i;
        } else if (arg == "--corrupt" && hasValue && parseCount(argv[i + 1], opt.corruptEvery)) {
            ++i;
        } else if (arg == "--bit" && hasValue && parseCount(argv[i + 1], opt.flipBit)
                   && opt.flipBit <= 7) {
            ++i;
        } else if (arg == "--rfc2217" && hasValue && parseCount(argv[i + 1], port)) {
            server = true;
            ++i;
        } else if (arg == "--rate" && hasValue && parseCount(argv[i + 1], rate) && rate > 0) {
            device.rate = static_cast<std::uint32_t>(rate);
            ++i;
        } else if (arg == "--framing" && hasValue && parseFraming(argv[i + 1], device)) {
            ++i;
        } else if (arg == "--wiring" && hasValue && parseWiring(argv[i + 1], device.wiring)) {
            ++i;
        } else {
            usage();
            return arg == "--help" || arg == "-h" ? 0 : 2;
        }
    }

    if (opt.exclusive && opt.letGo) {
        std::fputs("orvane-loopback: --exclusive holds the device end, --let-go does not\n",
                   stderr);
        return 2;
    }
    if (server && (opt.exclusive || opt.letGo)) {
        std::fputs("orvane-loopback: --exclusive and --let-go are for the pseudo-terminal device\n",
                   stderr);
        return 2;
    }
    if (opt.returnAfterMs >= 0 && (opt.link.empty() || opt.hangupAfter < 0 || server)) {
        std::fputs("orvane-loopback: --return-after needs --link and --hangup, on a pty\n", stderr);
        return 2;
    }
    if (server && opt.corruptEvery > 0) {
        std::fputs("orvane-loopback: --corrupt is for the pseudo-terminal device, not --rfc2217\n",
                   stderr);
        return 2;
    }
    if (server) {
        device.port = static_cast<int>(port);
        device.delayMs = opt.delayMs;
        device.silent = opt.silent;
        installSignals();
        return RunRfc2217Device(device, g_stop, g_report, g_waiting);
    }

    installSignals();
    Figures figures{};
    for (long life = 0;; ++life) {
        Pty pty;
        if (!openPty(opt, pty))
            return 1;
        if (!opt.link.empty()) {
            // Re-pointed in one step: while the pty is there, the name never names nothing.
            const std::string temp = opt.link + ".new";
            ::unlink(temp.c_str());
            if (::symlink(pty.path.c_str(), temp.c_str()) != 0
                || ::rename(temp.c_str(), opt.link.c_str()) != 0) {
                std::perror("orvane-loopback: --link");
                return 1;
            }
        }
        if (life == 0) {
            std::printf("%s\n", opt.link.empty() ? pty.path.c_str() : opt.link.c_str());
            std::fflush(stdout);
        }
        // Coming back, the last life stays; without coming back, the only one hangs up.
        const bool comesBack = opt.returnAfterMs >= 0 && life < opt.returns;
        const long hangup = opt.returnAfterMs >= 0 && !comesBack ? -1 : opt.hangupAfter;
        const bool hungUp = serve(opt, pty.master, hangup, figures);
        // Closing both ends is the unplug: the tool's next read sees the hang-up.
        if (pty.slaveHold >= 0)
            ::close(pty.slaveHold);
        ::close(pty.master);
        if (!hungUp || !comesBack) {
            PrintFigures(figures);
            if (hungUp) {
                // Stay alive until told to go, so a test can still collect the figures and
                // the path does not get reused by a new pty while the tool still names it.
                while (!g_stop)
                    ::sigsuspend(&g_waiting);
            }
            return 0;
        }
        const timespec away{opt.returnAfterMs / 1000, (opt.returnAfterMs % 1000) * 1000000L};
        ::ppoll(nullptr, 0, &away, &g_waiting);
        if (g_stop) {
            PrintFigures(figures);
            return 0;
        }
    }
}
