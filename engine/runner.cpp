// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "engine/runner.h"

#include "engine/comeback.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <variant>

// The captions are the window's texts, translated where it shows them: the marker puts them in
// the translation template (lupdate takes it for QT_TRANSLATE_NOOP) and leaves them as they are.
#define ORVANE_TEXT(context, text) text

namespace engine {

const ModeInfo kModes[kModeCount] = {
    {Mode::SingleTransmit, ORVANE_TEXT("TForm1", "Single Transmit"), "single", false, false},
    {Mode::SingleTransmitReceive, ORVANE_TEXT("TForm1", "Single Transmit and Receive"),
     "single-receive", false, true},
    {Mode::ContinuousTransmit, ORVANE_TEXT("TForm1", "Continuous Transmit"), "continuous", true,
     false},
    {Mode::ContinuousTransmitReceive, ORVANE_TEXT("TForm1", "Continuous Transmit and Receive"),
     "continuous-receive", true, true},
};

namespace {

timespec now()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}

long long nsBetween(const timespec &from, const timespec &to)
{
    return (static_cast<long long>(to.tv_sec) - from.tv_sec) * 1000000000LL
        + (to.tv_nsec - from.tv_nsec);
}

timespec plusMs(timespec t, long long ms)
{
    t.tv_sec += static_cast<time_t>(ms / 1000);
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        ++t.tv_sec;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

void drainEventFd(int fd)
{
    eventfd_t value = 0;
    (void)::eventfd_read(fd, &value);
}

} // namespace

struct Runner::Command
{
    struct Start
    {
        std::uint64_t id;
        serial::Line *line;
        Plan plan;
    };
    struct Open
    {
        std::uint64_t id;
        std::string device;
        serial::LineSettings settings;
    };
    struct Lines
    {
        int bits;
        bool asserted;
    };
    struct Quit
    {
    };
    std::variant<Start, Open, Lines, Quit> what;
};

Runner::Runner()
    : m_commands(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , m_cancelOpen(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , m_notify(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    // The runner's thread takes no signal: the program's own thread handles them (and
    // tells the runner to stop), so a wait here is never cut short by one.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    m_thread = std::thread([this] { loop(); });
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

Runner::~Runner()
{
    stop();
    post({Command::Quit{}});
    m_thread.join();
    ::close(m_commands);
    ::close(m_cancelOpen);
    ::close(m_notify);
}

void Runner::post(Command command)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_queue.push_back(std::move(command));
    }
    (void)::eventfd_write(m_commands, 1);
}

std::uint64_t Runner::start(serial::Line *line, Plan plan)
{
    std::uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        id = ++m_nextRun;
        ++m_pending;
    }
    post({Command::Start{id, line, std::move(plan)}});
    return id;
}

void Runner::stop(int signal)
{
    std::uint64_t lastRun = 0, lastOpen = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        lastRun = m_nextRun;
        lastOpen = m_nextOpen;
    }
    m_stopSignal = signal;
    m_stopUpTo = lastRun;
    m_cancelOpensUpTo = lastOpen;
    (void)::eventfd_write(m_cancelOpen, 1);
    (void)::eventfd_write(m_commands, 1);
}

void Runner::openAsync(std::string device, serial::LineSettings settings)
{
    std::uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_pending;
        id = ++m_nextOpen;
    }
    post({Command::Open{id, std::move(device), settings}});
}

void Runner::setModemLines(int bits, bool asserted)
{
    post({Command::Lines{bits, asserted}});
}

Runner::News Runner::take()
{
    drainEventFd(m_notify);
    std::lock_guard<std::mutex> lock(m_lock);
    News news = std::move(m_news);
    m_news = News{};
    return news;
}

bool Runner::idle() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pending == 0;
}

void Runner::waitIdle()
{
    // The runner answers a stop within its current wait; this is a handover, not a wait on
    // a line.
    pollfd pfd{m_notify, POLLIN, 0};
    while (!idle())
        ::poll(&pfd, 1, 5);
}

void Runner::notify()
{
    (void)::eventfd_write(m_notify, 1);
}

void Runner::wantProgress()
{
    m_progressWanted = true;
    // Progress kept while nobody asked (the end of a cycle before a pause) is news at once.
    bool waiting = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        waiting = m_news.progress.has_value();
    }
    if (waiting && m_progressWanted.exchange(false))
        notify();
}

void Runner::publish(const Progress &progress, bool keep)
{
    if (!keep && !m_progressWanted.load(std::memory_order_relaxed))
        return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_news.progress = progress;
    }
    if (m_progressWanted.exchange(false))
        notify();
}

bool Runner::stopAsked(std::uint64_t id) const
{
    return m_stopUpTo.load(std::memory_order_relaxed) >= id;
}

void Runner::applyLineCommands(serial::Line *line)
{
    drainEventFd(m_commands);
    std::vector<Command::Lines> lines;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Only line switches are for the run in progress; whatever else is queued waits.
        for (auto it = m_queue.begin(); it != m_queue.end();) {
            if (const auto *l = std::get_if<Command::Lines>(&it->what)) {
                lines.push_back(*l);
                it = m_queue.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const Command::Lines &l : lines) {
        m_modemLines = l.asserted ? m_modemLines | l.bits : m_modemLines & ~l.bits;
        if (line)
            line->setModemLines(l.bits, l.asserted);
    }
}

// The line is lost: it lets go of the device at once (its lock, its exclusivity, and the
// descriptor that would keep a returning adapter from its old name), and the run waits for
// the same device to come back, then goes on with it set up as before.
Runner::Return Runner::awaitReturn(std::uint64_t id, serial::Line &line, const Plan &plan,
                                   ComebackWatch &watch, Progress &progress, Outcome &out,
                                   bool wentOut)
{
    const timespec lostAt = now();
    {
        std::lock_guard<std::mutex> lock(m_recordLock);
        if (plan.observer)
            plan.observer->lineLost(lostAt, wentOut);
    }
    line.letGo();
    ++progress.gaps;
    progress.waitingSince = lostAt;
    progress.waitingFor = watch.identity().shown;
    publish(progress, true);
    const std::optional<timespec> deadline = *plan.waitForReturnMs >= 0
        ? std::optional<timespec>(plusMs(lostAt, *plan.waitForReturnMs))
        : std::nullopt;
    // Waits up to `ms` (not past the deadline) for nothing but a stop; false when stopped.
    const auto rest = [&](long long ms) {
        timespec until = plusMs(now(), ms);
        if (deadline && nsBetween(*deadline, until) > 0)
            until = *deadline;
        pollfd pfd{m_commands, POLLIN, 0};
        for (long long left; (left = nsBetween(now(), until)) > 0;) {
            const timespec span{static_cast<time_t>(left / 1000000000LL),
                                static_cast<long>(left % 1000000000LL)};
            if (::ppoll(&pfd, 1, &span, nullptr) > 0 && (applyLineCommands(nullptr), stopAsked(id)))
                return false;
        }
        return true;
    };
    Return result = Return::RanOut;
    int refusals = 0;
    for (;;) {
        std::string path;
        const ComebackWatch::Found found
            = watch.wait(deadline ? &*deadline : nullptr, m_commands, path);
        if (found == ComebackWatch::Found::TimedOut)
            break;
        if (found == ComebackWatch::Found::Cancelled) {
            applyLineCommands(nullptr);
            if (stopAsked(id)) {
                result = Return::Stopped;
                break;
            }
            continue;
        }
        serial::OpenResult opened = serial::OpenLine(path, plan.settings, m_commands);
        if (opened.line && line.takeOver(std::move(opened.line))) {
            watch.returned();
            result = Return::Back;
            break;
        }
        // Right after the device came, udev may not yet have given its node the group that
        // lets us in: tried again shortly, not reported. Any other refusal (another program
        // took it, a setting it will not take) waits a second, never spins.
        const bool early
            = opened.error.kind == serial::OpenFailure::PermissionDenied && refusals < 20;
        if (opened.error.kind == serial::OpenFailure::PermissionDenied)
            ++refusals;
        // A network line's back-off is the watch's own.
        if (!watch.identity().network && !rest(early ? 100 : 1000)) {
            result = Return::Stopped;
            break;
        }
    }
    const timespec endedAt = now();
    if (result == Return::Back) {
        line.setModemLines(TIOCM_RTS, (m_modemLines & TIOCM_RTS) != 0);
        line.setModemLines(TIOCM_DTR, (m_modemLines & TIOCM_DTR) != 0);
        line.purgeInput(); // what came while nobody listened belongs to no byte of the run
    } else {
        out.lineGone = true;
        out.waitRanOut = result == Return::RanOut;
    }
    {
        std::lock_guard<std::mutex> lock(m_recordLock);
        if (plan.observer)
            plan.observer->gapEnded(endedAt, nsBetween(lostAt, endedAt), result == Return::Back);
    }
    progress.waitingSince.reset();
    progress.waitingFor.clear();
    publish(progress, true);
    return result;
}

void Runner::loop()
{
    pollfd pfd{m_commands, POLLIN, 0};
    for (;;) {
        std::optional<Command> next;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!m_queue.empty()) {
                next = std::move(m_queue.front());
                m_queue.pop_front();
            }
        }
        if (!next) {
            ::poll(&pfd, 1, -1);
            drainEventFd(m_commands);
            continue;
        }
        if (std::holds_alternative<Command::Quit>(next->what))
            return;
        if (auto *s = std::get_if<Command::Start>(&next->what)) {
            run(s->id, s->line, s->plan);
        } else if (auto *o = std::get_if<Command::Open>(&next->what)) {
            open(o->id, std::move(o->device), o->settings);
        }
        // Lines outside a run: the line is its owner's to switch, and the owner does.
    }
}

void Runner::open(std::uint64_t id, std::string device, const serial::LineSettings &settings)
{
    // A stop that came before this open began is for it too; one that comes during it cuts
    // it short through the cancel descriptor.
    drainEventFd(m_cancelOpen);
    const auto cancelled = [&] {
        return m_cancelOpensUpTo.load() >= id;
    };
    serial::OpenResult r = cancelled() ? serial::Failure(serial::OpenFailure::Cancelled, device)
                                       : serial::OpenLine(device, settings, m_cancelOpen);
    if (cancelled() && r.line)
        r = serial::Failure(serial::OpenFailure::Cancelled, device);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_news.opened.push_back(std::move(r));
        --m_pending;
    }
    notify();
}

void Runner::run(std::uint64_t id, serial::Line *line, Plan &plan)
{
    const ModeInfo &mode = modeInfo(plan.mode);
    const timespec started = now();
    Outcome out;
    out.run = id;
    Progress progress;
    progress.run = id;
    Observer *observer = plan.observer;
    const auto count = static_cast<std::uint32_t>(plan.values.size());
    bool ended = false;
    std::uint64_t answered = 0; // bytes that got a reply, whole or damaged: they went out

    // A wait that a command cut short: line switches are done and the wait goes on, unless
    // the run is to end.
    const auto stopAfterCommands = [&] {
        applyLineCommands(line);
        return stopAsked(id);
    };
    const auto endAs = [&](Ending e) {
        out.ending = e;
        ended = true;
    };

    if (line && plan.purgeFirst)
        line->purgeInput();
    m_modemLines = plan.modemLines;
    std::optional<serial::LineCounters> countersAtStart = line ? line->counters() : std::nullopt;
    // What identifies the device, taken now while it is there.
    std::unique_ptr<ComebackWatch> watch;
    if (line && plan.waitForReturnMs)
        watch = std::make_unique<ComebackWatch>(IdentifyDevice(plan.device));
    // A lost line waited for: true when it is back and the run goes on, else the run ends.
    const auto lineBack = [&](bool wentOut) {
        const Return r = awaitReturn(id, *line, plan, *watch, progress, out, wentOut);
        if (r == Return::Back) {
            countersAtStart = line->counters();
            out.countersSinceReturn = true;
            return true;
        }
        endAs(r == Return::RanOut     ? Ending::Stalled
                  : m_stopSignal != 0 ? Ending::Interrupted
                                      : Ending::Stopped);
        return false;
    };
    while (!ended) {
        if (stopAsked(id)) {
            endAs(m_stopSignal != 0 ? Ending::Interrupted : Ending::Stopped);
            break;
        }
        ++progress.cycles;
        progress.cycle = CycleResult{};
        CycleResult &cycle = progress.cycle;
        ByteSource::Walk walk = plan.values.walk();
        for (std::uint32_t i = 0; i < count && !ended; ++i) {
            const std::uint8_t value = walk.next();
            if (stopAsked(id)) {
                endAs(m_stopSignal != 0 ? Ending::Interrupted : Ending::Stopped);
                break;
            }
            // One byte out. A byte that did not go out has no reply to wait for: the line
            // is lost or stuck, and the run ends.
            serial::Sent sent = serial::Sent::Gone;
            timespec sentAt{};
            if (line) {
                for (;;) {
                    sent
                        = serial::SendOne(*line, value, serial::kWriteStallMs, m_commands, &sentAt);
                    if (sent != serial::Sent::Cancelled || stopAfterCommands())
                        break;
                }
            }
            if (sent == serial::Sent::Cancelled) {
                endAs(m_stopSignal != 0 ? Ending::Interrupted : Ending::Stopped);
                break;
            }
            if (sent == serial::Sent::Gone && watch) {
                if (lineBack(false))
                    continue; // the byte is lost in the gap; the run goes on with the next
                break;
            }
            if (sent != serial::Sent::Sent) {
                out.noLine = line == nullptr;
                out.lineGone = sent == serial::Sent::Gone && line;
                endAs(Ending::Stalled);
                break;
            }
            ++cycle.sent;
            ++progress.sentInRun;
            {
                std::lock_guard<std::mutex> lock(m_recordLock);
                if (observer)
                    observer->byteSent(value, sentAt);
            }
            if (mode.receives) {
                std::uint8_t reply = 0;
                serial::Mark mark = serial::Mark::Good;
                const timespec deadline = plusMs(sentAt, serial::kReplyTimeoutMs);
                serial::Received got;
                for (;;) {
                    got = serial::ReceiveOne(*line, deadline, m_commands, reply, mark);
                    if (got != serial::Received::Cancelled || stopAfterCommands())
                        break;
                }
                const timespec at = now();
                if (got == serial::Received::Cancelled) {
                    // Given up: no missing reply, only an ended run.
                    endAs(m_stopSignal != 0 ? Ending::Interrupted : Ending::Stopped);
                    publish(progress);
                    break;
                }
                if (got == serial::Received::Gone && watch) {
                    // The reply is lost in the gap, not missing.
                    if (!lineBack(true))
                        break;
                    publish(progress);
                    continue;
                }
                std::lock_guard<std::mutex> lock(m_recordLock);
                if (got == serial::Received::Byte && mark != serial::Mark::Good) {
                    // It came, damaged: neither a reply to show nor a missing one.
                    ++cycle.damaged;
                    ++out.damaged;
                    ++answered;
                    if (observer)
                        observer->replyDamaged(reply, mark, at);
                } else if (got == serial::Received::Byte) {
                    ++cycle.received;
                    ++answered;
                    cycle.replies.push(reply);
                    if (observer)
                        observer->replyReceived(reply, at, nsBetween(sentAt, at));
                } else {
                    cycle.missed = true;
                    out.missed = true;
                    if (observer)
                        observer->replyMissed(at);
                    if (got == serial::Received::Gone) {
                        out.lineGone = true;
                        endAs(Ending::Stalled);
                    } else if (mode.continuous) {
                        endAs(Ending::Missed); // the first missing reply ends the run
                    }
                }
            }
            publish(progress);
        }
        out.lastCycle = progress.cycle;
        if (!ended || out.ending == Ending::Missed || out.ending == Ending::Stalled)
            progress.lastWhole = progress.cycle;
        publish(progress, true); // a whole cycle is what the window shows, also in a pause
        if (ended)
            break;
        if (!mode.continuous) {
            endAs(Ending::Finished);
            break;
        }
        const double elapsedMs = static_cast<double>(nsBetween(started, now())) / 1e6;
        if ((plan.maxCycles > 0 && static_cast<long long>(progress.cycles) >= plan.maxCycles)
            || (plan.maxMs > 0 && elapsedMs >= static_cast<double>(plan.maxMs))) {
            endAs(Ending::Finished);
            break;
        }
        // The pause, from the end of this cycle to the start of the next. No pause costs
        // no system call.
        const int pauseMs = count > 0 ? plan.pauseMs : std::max(plan.pauseMs, kEmptyCycleMs);
        if (pauseMs > 0) {
            const timespec until = plusMs(now(), pauseMs);
            pollfd pfd{m_commands, POLLIN, 0};
            for (;;) {
                const long long left = nsBetween(now(), until);
                if (left <= 0)
                    break;
                const timespec span{static_cast<time_t>(left / 1000000000LL),
                                    static_cast<long>(left % 1000000000LL)};
                if (::ppoll(&pfd, 1, &span, nullptr) > 0 && stopAfterCommands())
                    break;
            }
        }
    }

    // A run that ends by itself lets its last bytes reach the device; one that was cut short
    // leaves the line quiet at once. What is dropped never counted as sent.
    const bool cutShort = out.ending == Ending::Stopped || out.ending == Ending::Interrupted;
    if (line && !out.lineGone) {
        if (!cutShort && plan.drainAtEnd && out.ending != Ending::Stalled) {
            applyLineCommands(line); // a notice left from the run is no reason to stop
            serial::DrainOutput(*line, m_commands);
            // Bytes that went into the driver are not yet a device's: one that hung up
            // while they drained did not take them all, in any mode.
            if (!line->alive()) {
                out.lineGone = true;
                endAs(Ending::Stalled);
            }
        }
    }
    if (line && !out.lineGone) {
        if (cutShort || plan.drainAtEnd)
            out.dropped = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(line->discardOutput(), progress.sentInRun - answered));
        applyLineCommands(line);
    }
    if (countersAtStart && line && !out.lineGone) {
        if (const std::optional<serial::LineCounters> end = line->counters()) {
            serial::LineCounters d;
            d.frame = end->frame - countersAtStart->frame;
            d.parity = end->parity - countersAtStart->parity;
            d.overrun = end->overrun - countersAtStart->overrun;
            d.brk = end->brk - countersAtStart->brk;
            d.bufferOverrun = end->bufferOverrun - countersAtStart->bufferOverrun;
            out.lineErrors = d;
        }
    }
    out.signal = out.ending == Ending::Interrupted ? m_stopSignal.load() : 0;
    out.cycles = progress.cycles;
    out.sentInRun = progress.sentInRun;
    out.seconds = static_cast<double>(nsBetween(started, now())) / 1e9;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_news.progress = progress;
        m_news.ended.push_back(std::move(out));
        --m_pending;
    }
    notify();
}

} // namespace engine
