// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// Long runs without a window, against the loopback device: what a byte costs must not depend
// on how long the cycle or the run is, and memory must not grow with the count.
//  1. CPU time and round trips per byte: one cycle of N pattern bytes (single-receive,
//     --pattern counting --count N) against N / 100 cycles of 100 values (continuous-receive)
//     — the baseline: the same bytes in short cycles;
//  2. peak resident memory of two lines of --pattern prbs15 --count N/10 and of --count N
//     (single-receive, --expect echo).
// Prints figures and ratios; never fails on timing.

#include "tests/pty_fixture.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

using namespace Qt::Literals::StringLiterals;

namespace {

struct Cost
{
    double cpuS = 0; // user + system of the tool
    double wallS = 0;
    long maxRssKiB = 0;
    int exitCode = -1;
};

// Runs the tool without a window, its output thrown away; what it cost.
Cost headless(const QStringList &args)
{
    std::vector<std::string> owned{ORVANE_APP_BINARY, "--headless"};
    for (const QString &a : args)
        owned.push_back(a.toStdString());
    std::vector<char *> argv;
    for (std::string &a : owned)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    Cost c;
    const double t0 = NowMs();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        return c;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage use{};
    ::wait4(pid, &status, 0, &use);
    c.wallS = (NowMs() - t0) / 1000.0;
    c.cpuS = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec)
        + static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    c.maxRssKiB = use.ru_maxrss;
    c.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return c;
}

} // namespace

int main(int argc, char **argv)
{
    const long n = argc > 1 ? std::atol(argv[1]) : 1000000;
    LoopbackPeer peer;
    if (!peer.ok()) {
        std::fprintf(stderr, "no loopback device\n");
        return 1;
    }
    const QString device = QString::fromStdString(peer.path());
    QStringList hundred;
    for (int i = 0; i < 100; ++i)
        hundred << QString::number(i);

    const Cost shortCycles = headless({u"--device"_s, device, u"--mode"_s, u"continuous-receive"_s,
                                       u"--pause"_s, u"0"_s, u"--bytes"_s, hundred.join(u' '),
                                       u"--cycles"_s, QString::number(n / 100)});
    const Cost oneCycle
        = headless({u"--device"_s, device, u"--mode"_s, u"single-receive"_s, u"--pattern"_s,
                    u"counting"_s, u"--count"_s, QString::number(n)});
    const auto perByte = [n](double s) {
        return s / static_cast<double>(n) * 1e6;
    };
    std::printf("%ld cycles of 100 values: %.2f s, CPU %.2f s (%.2f us a byte), exit %d\n", n / 100,
                shortCycles.wallS, shortCycles.cpuS, perByte(shortCycles.cpuS),
                shortCycles.exitCode);
    std::printf("one cycle of %ld pattern bytes: %.2f s, CPU %.2f s (%.2f us a byte), exit %d\n", n,
                oneCycle.wallS, oneCycle.cpuS, perByte(oneCycle.cpuS), oneCycle.exitCode);
    std::printf("ratio one long cycle / short cycles: CPU a byte %.2f, round trips a second %.2f\n",
                oneCycle.cpuS / shortCycles.cpuS, shortCycles.wallS / oneCycle.wallS);

    // Memory: the count ten times larger, two lines side by side.
    LoopbackPeer second;
    const auto twoLines = [&](long count) {
        return headless({u"--device"_s, device, u"--device"_s,
                         QString::fromStdString(second.path()), u"--mode"_s, u"single-receive"_s,
                         u"--pattern"_s, u"prbs15"_s, u"--count"_s, QString::number(count),
                         u"--expect"_s, u"echo"_s});
    };
    const Cost small = twoLines(n / 10);
    const Cost large = twoLines(n);
    std::printf("two lines of prbs15, --count %ld: peak RSS %ld KiB; --count %ld: %ld KiB\n",
                n / 10, small.maxRssKiB, n, large.maxRssKiB);
    std::printf("ratio of peak memory, ten times the count: %.2f\n",
                static_cast<double>(large.maxRssKiB) / static_cast<double>(small.maxRssKiB));
    return 0;
}
