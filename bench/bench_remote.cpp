// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// The tool over the network and without a window, each next to a baseline of the same run:
//  1. round trips per second through ser2net (RFC 2217, serving the loopback device), the
//     tool (--headless, "continuous-receive" of 128 values, pause 0) against a bare loop of
//     send + poll + recv on the same ser2net port;
//  2. the reply time-out over RFC 2217 (a silent device behind ser2net);
//  3. round trips per second on the loopback device without a window, with --trace to
//     /dev/null against without (the trace's cost).
// Prints figures and ratios; never fails on timing.

#include "tests/pty_fixture.h"
#include "tests/remote_fixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// The parts under test, by their plain names.

namespace {

// Used twice: as the deadline of the bare loop and, turned into "3s", as the tool's --for, so both
// sides run for the same time.
constexpr int kSeconds = 3;

QString values128()
{
    // Single digits keep the list at 128 digits plus 127 spaces, 255 characters.
    QStringList v;
    for (int i = 0; i < 128; ++i)
        v << QString::number(i % 10);
    return v.join(u' ');
}

// The tool without a window; returns its JSON summary.
QJsonObject headless(const QStringList &args, bool trace = false)
{
    QProcess p;
    p.setProgram(QStringLiteral(ORVANE_APP_BINARY));
    QStringList all{QStringLiteral("--headless"), QStringLiteral("--json")};
    if (trace)
        all << QStringLiteral("--trace");
    p.setArguments(all + args);
    p.start();
    // The call blocks for at most two minutes, and QProcess buffers the output meanwhile, so
    // everything can be read in one go afterwards.
    p.waitForFinished(120000);
    const QList<QByteArray> lines = p.readAllStandardOutput().split('\n');
    // Searched from the end, so the last summary wins. A piece that is not JSON, such as the empty
    // one after the final newline, parses to an empty object and is passed over.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const QJsonObject o = QJsonDocument::fromJson(*it).object();
        if (o.contains(QStringLiteral("summary")))
            return o[QStringLiteral("summary")].toObject();
    }
    // An empty object has no duration, which roundTripsPerSecond() turns into a rate of 0.
    return {};
}

double roundTripsPerSecond(const QJsonObject &s)
{
    // Each reply counts as one round trip: 9000 replies in 3 s give 3000. A missing or zero
    // duration gives 0 instead of a division by zero.
    const double secs = s[QStringLiteral("duration_s")].toDouble();
    return secs > 0 ? s[QStringLiteral("replies")].toDouble() / secs : 0;
}

// send one byte, wait, take bytes until the same one comes back outside any Telnet command.
double bareLoop(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return 0;
    // Without this, Nagle's algorithm may hold back a one-byte send while earlier data is
    // unacknowledged, and the baseline would measure that delay.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    long trips = 0;
    // The parser's state lives outside the loop, because a Telnet command may begin in one round
    // trip and end in a later one.
    int skip = 0;
    bool inSub = false, iac = false;
    const double end = NowMs() + kSeconds * 1000.0;
    const double start = NowMs();
    while (NowMs() < end) {
        // Only 0 to 9 are sent, never 255, so no byte needs the doubling that Telnet asks for and
        // none can look like the start of a command.
        const unsigned char out = static_cast<unsigned char>(trips % 10);
        ::send(fd, &out, 1, MSG_NOSIGNAL);
        for (bool back = false; !back;) {
            pollfd pfd{fd, POLLIN, 0};
            // A reply that stays away for 4 s voids the whole run, which then counts as 0 in the
            // median.
            if (::poll(&pfd, 1, 4000) != 1)
                return 0;
            unsigned char b = 0;
            if (::recv(fd, &b, 1, 0) != 1)
                return 0;
            // This test must come before the others, because an option number can equal the byte
            // awaited. In 255 253 3, the 255 sets iac, the 253 sets skip, and the 3 is swallowed
            // even when out is 3.
            if (skip > 0) {
                --skip;
            } else if (iac) {
                iac = false;
                // 250 opens a subnegotiation and 240 ends it. Bytes in between are not compared
                // with out, but 255 is still recognised there, or the closing 240 would go unseen.
                if (b == 250)
                    inSub = true;
                else if (b == 240)
                    inSub = false;
                else if (b >= 251)
                    skip = 1;
            } else if (b == 255) {
                iac = true;
            } else if (!inSub && b == out) {
                back = true;
            }
        }
        ++trips;
    }
    ::close(fd);
    // Divided by the time really taken, since the last round trip may end after the deadline.
    return static_cast<double>(trips) / ((NowMs() - start) / 1000.0);
}

// Takes a copy, so sorting leaves the caller's order alone. Three rounds give the middle one; an
// even count gives the upper of the two middle values.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main()
{
    const QString list = values128();
    const QString forTime = QStringLiteral("%1s").arg(kSeconds);
    {
        LoopbackPeer peer;
        const int port = FreeTcpPort();
        Ser2net server(peer.path(), port, true);
        if (!server.ok()) {
            std::printf("ser2net did not start: network figures left out\n");
        } else {
            std::vector<double> bare, tool;
            // Bare loop and tool take turns, so a slow change in the machine's load falls on both
            // and not on one of them.
            for (int round = 0; round < 3; ++round) {
                bare.push_back(bareLoop(port));
                tool.push_back(roundTripsPerSecond(headless(
                    {QStringLiteral("--device"), QStringLiteral("rfc2217://127.0.0.1:%1").arg(port),
                     QStringLiteral("--mode"), QStringLiteral("continuous-receive"),
                     QStringLiteral("--bytes"), list, QStringLiteral("--pause"),
                     QStringLiteral("0"), QStringLiteral("--for"), forTime})));
                std::printf("round %d: bare loop %.0f/s, tool %.0f/s\n", round + 1, bare.back(),
                            tool.back());
            }
            std::printf("round trips/s through ser2net (RFC 2217), median of 3 x %d s: bare loop "
                        "%.0f, tool %.0f, ratio %.2f\n",
                        kSeconds, median(bare), median(tool), median(tool) / median(bare));
        }
    }
    {
        // With no reply coming back, the tool's waits run into its time-out, and those waits are
        // the figure wanted here.
        LoopbackPeer silent({"--silent"});
        const int port = FreeTcpPort();
        Ser2net server(silent.path(), port, true);
        if (server.ok()) {
            QProcess p;
            p.start(QStringLiteral(ORVANE_APP_BINARY),
                    {QStringLiteral("--headless"), QStringLiteral("--json"),
                     QStringLiteral("--trace"), QStringLiteral("--device"),
                     QStringLiteral("rfc2217://127.0.0.1:%1").arg(port), QStringLiteral("--mode"),
                     QStringLiteral("single-receive"), QStringLiteral("--bytes"),
                     QStringLiteral("1 2 3")});
            p.waitForFinished(30000);
            std::vector<double> waits;
            for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
                const QJsonObject o = QJsonDocument::fromJson(line).object();
                // Other events and lines that are not JSON have no such value and fall through.
                if (o[QStringLiteral("event")].toString() == u"missing")
                    waits.push_back(o[QStringLiteral("waited_ms")].toDouble());
            }
            // The sort makes front() and back() the minimum and maximum; median() sorts only its
            // own copy.
            std::sort(waits.begin(), waits.end());
            if (!waits.empty())
                std::printf("reply time-out over RFC 2217, %zu waits, ms: min %.1f, median %.1f, "
                            "max %.1f (goal 4000 <= t < 4050)\n",
                            waits.size(), waits.front(), median(waits), waits.back());
        }
    }
    {
        // Both runs write to /dev/null; the rate is what the device saw, over the process's life.
        LoopbackPeer peer;
        const QStringList args{QStringLiteral("--headless"),
                               QStringLiteral("--device"),
                               QString::fromStdString(peer.path()),
                               QStringLiteral("--mode"),
                               QStringLiteral("continuous-receive"),
                               QStringLiteral("--bytes"),
                               list,
                               QStringLiteral("--pause"),
                               QStringLiteral("0"),
                               QStringLiteral("--for"),
                               forTime};
        const auto rate = [&](bool trace) {
            // The peer's count runs on across all rounds, so each run is measured as a difference.
            const long before = peer.bytesRead();
            QProcess p;
            p.setStandardOutputFile(QProcess::nullDevice());
            // The clock starts before the process does, so start-up and exit count too: 30000
            // bytes in 3.2 s give 9375 a second, not 10000. Compare these rates with each other,
            // not with those taken from a summary.
            const double t0 = NowMs();
            p.start(QStringLiteral(ORVANE_APP_BINARY),
                    trace ? args + QStringList{QStringLiteral("--trace")} : args);
            p.waitForFinished(60000);
            return static_cast<double>(peer.bytesRead() - before) / ((NowMs() - t0) / 1000.0);
        };
        std::vector<double> plain, traced;
        for (int round = 0; round < 3; ++round) {
            plain.push_back(rate(false));
            traced.push_back(rate(true));
        }
        // A ratio of 0.95 means that tracing costs 5 % of the round trips.
        std::printf("round trips/s without a window on the loopback device, median of 3 x %d s: "
                    "plain %.0f, --trace to /dev/null %.0f, ratio %.2f\n",
                    kSeconds, median(plain), median(traced), median(traced) / median(plain));
    }
    return 0;
}
