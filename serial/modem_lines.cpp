// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "serial/modem_lines.h"

#include <cerrno>
#include <poll.h>
#include <time.h>

namespace serial {

namespace {

double nowMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Waits until `until` (nowMs() clock) or a cancel; with `line`, also takes in what it says
// meanwhile (a network line's modem state), waking at least every `sliceMs`.
bool waitUntil(double until, int cancelFd, Line *line = nullptr, int sliceMs = 1000)
{
    for (;;) {
        const double left = until - nowMs();
        if (left <= 0)
            return true;
        pollfd fds[2] = {{cancelFd, POLLIN, 0}, {line ? line->fd() : -1, POLLIN, 0}};
        const int wait = std::min(sliceMs, static_cast<int>(left + 0.999));
        const timespec ts{wait / 1000, static_cast<long>(wait % 1000) * 1000000L};
        const int n = ::ppoll(fds, 2, &ts, nullptr);
        if (n < 0 && errno != EINTR)
            return true;
        if (n > 0 && (fds[0].revents & POLLIN))
            return false;
        if (n > 0 && line && (fds[1].revents & POLLIN))
            line->pump();
    }
}

} // namespace

std::optional<Wiring> ParseWiring(std::string_view text)
{
    if (text == "loopback-plug")
        return Wiring::LoopbackPlug;
    if (text == "dtr-dsr")
        return Wiring::DtrDsr;
    if (text == "none")
        return Wiring::None;
    return std::nullopt;
}

const char *InputName(int bit)
{
    switch (bit) {
    case TIOCM_CTS:
        return "CTS";
    case TIOCM_DSR:
        return "DSR";
    case TIOCM_CD:
        return "DCD";
    case TIOCM_RI:
        return "RI";
    default:
        return "?";
    }
}

const char *OutputName(int bit)
{
    return bit == TIOCM_RTS ? "RTS" : bit == TIOCM_DTR ? "DTR" : "";
}

Done SendBreak(Line &line, int ms, int cancelFd)
{
    if (!line.setBreak(true))
        return Done::Failed;
    const bool waited = waitUntil(nowMs() + ms, cancelFd);
    line.setBreak(false); // also when cancelled: a line left in BREAK is a dead line
    return waited ? Done::Done : Done::Cancelled;
}

Done Pulse(Line &line, int bit, bool asserted, int ms, int cancelFd)
{
    if (!line.setModemLines(bit, !asserted))
        return Done::Failed;
    const bool waited = waitUntil(nowMs() + ms, cancelFd);
    line.setModemLines(bit, asserted);
    return waited ? Done::Done : Done::Cancelled;
}

bool LineCheck::passed() const
{
    if (done != Done::Done)
        return false;
    for (const InputResult &r : inputs) {
        if (!r.ok())
            return false;
    }
    return true;
}

namespace {

// The output an input follows by the wiring (TIOCM_RTS, TIOCM_DTR), or 0.
int expectedOutput(Wiring wiring, int input)
{
    switch (wiring) {
    case Wiring::LoopbackPlug:
        return input == TIOCM_CTS                     ? TIOCM_RTS
            : input == TIOCM_DSR || input == TIOCM_CD ? TIOCM_DTR
                                                      : 0;
    case Wiring::DtrDsr:
        return input == TIOCM_DSR ? TIOCM_DTR : 0;
    case Wiring::None:
        break;
    }
    return 0;
}

} // namespace

LineCheck CheckLines(Line &line, Wiring wiring, int cancelFd, int windowMs)
{
    LineCheck check;
    // RTS and DTR in each state: both off, RTS, both, DTR, both off again. Each output
    // changes twice, so a follower is timed twice and a stuck input cannot pass.
    struct State
    {
        bool rts, dtr;
    };
    static constexpr State kStates[]
        = {{false, false}, {true, false}, {true, true}, {false, true}, {false, false}};
    constexpr std::size_t kCount = std::size(kStates);
    constexpr std::size_t kInputs = std::size(kInputLines);
    int seen[kCount] = {};
    double settledMs[kCount][kInputs] = {};

    line.setModemLines(TIOCM_RTS | TIOCM_DTR, false);
    // A server reports its modem state only once asked; give it a moment to say it.
    const double firstBy = nowMs() + 500;
    while (!line.modemInputs() && nowMs() < firstBy) {
        if (!waitUntil(std::min(firstBy, nowMs() + 5), cancelFd, &line, 5)) {
            check.done = Done::Cancelled;
            return check;
        }
    }
    if (!line.modemInputs()) {
        check.done = Done::Failed;
        return check;
    }

    for (std::size_t s = 0; s < kCount; ++s) {
        const State &want = kStates[s];
        if (s > 0) {
            const State &was = kStates[s - 1];
            if (want.rts != was.rts)
                line.setModemLines(TIOCM_RTS, want.rts);
            if (want.dtr != was.dtr)
                line.setModemLines(TIOCM_DTR, want.dtr);
        }
        // The inputs the wiring ties to an output should show this state's level of it.
        int expectMask = 0, expectOn = 0;
        for (const int bit : kInputLines) {
            const int follows = expectedOutput(wiring, bit);
            if (follows == 0)
                continue;
            expectMask |= bit;
            if (follows == TIOCM_RTS ? want.rts : want.dtr)
                expectOn |= bit;
        }
        // Every input is watched for the window; one still short of its level is watched
        // on, so a slow one is timed ("only after 180 ms") rather than called unwired.
        const double start = nowMs();
        const double slowBy = start + kSlowWindows * windowMs;
        int last = line.modemInputs().value_or(0);
        for (double t = start;
             t - start < windowMs || ((last & expectMask) != expectOn && t < slowBy); t = nowMs()) {
            const double until = t - start < windowMs ? start + windowMs : slowBy;
            if (!waitUntil(std::min(until, t + 1), cancelFd, &line, 1)) {
                line.setModemLines(TIOCM_RTS | TIOCM_DTR, false);
                check.done = Done::Cancelled;
                return check;
            }
            const int now = line.modemInputs().value_or(0);
            for (std::size_t i = 0; i < kInputs; ++i) {
                if ((now ^ last) & kInputLines[i])
                    settledMs[s][i] = nowMs() - start;
            }
            last = now;
        }
        seen[s] = last;
    }

    for (std::size_t i = 0; i < kInputs; ++i) {
        const int bit = kInputLines[i];
        InputResult r;
        r.input = bit;
        r.expected = expectedOutput(wiring, bit);
        bool likeRts = true, likeDtr = true, allOn = true;
        for (std::size_t s = 0; s < kCount; ++s) {
            const bool on = (seen[s] & bit) != 0;
            likeRts = likeRts && on == kStates[s].rts;
            likeDtr = likeDtr && on == kStates[s].dtr;
            allOn = allOn && on;
        }
        r.followed = likeRts ? TIOCM_RTS : likeDtr ? TIOCM_DTR : 0;
        r.stuckOn = r.followed == 0 && allOn;
        for (std::size_t s = 1; s < kCount && r.followed; ++s) {
            const bool changed = r.followed == TIOCM_RTS ? kStates[s].rts != kStates[s - 1].rts
                                                         : kStates[s].dtr != kStates[s - 1].dtr;
            if (changed)
                r.ms = std::max(r.ms, settledMs[s][i]);
        }
        check.inputs.push_back(r);
    }
    return check;
}

} // namespace serial
