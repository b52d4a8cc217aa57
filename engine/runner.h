// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// The run engine, free of any window: the four modes, the cycles, the pause between them,
// and how a run ends (a missing reply, a stalled or vanished line, Stop, a signal, a limit).
// A Runner runs one line's runs on a thread of its own with a plain poll loop: three system
// calls per byte (write, wait, read), Stop answered within a wait. The window and the run
// without a window only start runs and present what the runner reports.

#include "engine/pattern.h"
#include "serial/line.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace engine {

class ComebackWatch;

enum class Mode {
    SingleTransmit,
    SingleTransmitReceive,
    ContinuousTransmit,
    ContinuousTransmitReceive
};

struct ModeInfo
{
    Mode mode;
    const char *caption; // as the mode list shows it (translated by the window)
    const char *shortName; // for the command line
    bool continuous; // repeats until stopped
    bool receives; // waits for a reply after each byte
};

// The four modes, in the order of the mode list.
inline constexpr int kModeCount = 4;
extern const ModeInfo kModes[kModeCount];

inline const ModeInfo &modeInfo(Mode mode)
{
    return kModes[static_cast<int>(mode)];
}

// A continuous run with nothing to send still cycles, but not faster than this: with a pause
// of 0 it would otherwise keep a core busy doing nothing.
inline constexpr int kEmptyCycleMs = 50;

// Told about every byte as it happens, on the runner's thread, under Runner::recordLock().
// Times are CLOCK_MONOTONIC.
class Observer
{
public:
    virtual ~Observer() = default;
    virtual void byteSent(std::uint8_t value, const timespec &at) = 0;
    // A reply, `waitedNs` after its byte was sent.
    virtual void replyReceived(std::uint8_t value, const timespec &at, long long waitedNs) = 0;
    virtual void replyMissed(const timespec &at) = 0;
    // A reply that came damaged on the wire (not counted as a reply).
    virtual void replyDamaged(std::uint8_t value, serial::Mark mark, const timespec &at)
    {
        (void)value, (void)mark, (void)at;
    }
    // The line was lost and the run waits for its device: the byte in flight is lost with it
    // (`wentOut`: it had gone out, and its reply is what was lost).
    virtual void lineLost(const timespec &at, bool wentOut) { (void)at, (void)wentOut; }
    // The wait ended after `gapNs`: the device is back (`back`), or the run ended first.
    virtual void gapEnded(const timespec &at, long long gapNs, bool back)
    {
        (void)at, (void)gapNs, (void)back;
    }
};

// The last replies of a cycle, in fixed memory: a cycle of a byte list (at most kKept values)
// is kept whole, so that reporting a cycle's progress costs the same at any byte of it.
class ReplyTail
{
public:
    static constexpr std::size_t kKept = 1024;
    void push(std::uint8_t value) { m_ring[m_count++ % kKept] = value; }
    bool empty() const { return m_count == 0; }
    std::uint8_t back() const { return m_ring[(m_count - 1) % kKept]; }
    // Replies that came before the kept ones.
    std::uint64_t dropped() const { return m_count > kKept ? m_count - kKept : 0; }
    // The kept replies, oldest first.
    template<typename F>
    void forEach(F f) const
    {
        for (std::uint64_t i = dropped(); i < m_count; ++i)
            f(m_ring[i % kKept]);
    }

private:
    std::array<std::uint8_t, kKept> m_ring{};
    std::uint64_t m_count = 0;
};

// One cycle so far, or whole.
struct CycleResult
{
    std::uint32_t sent = 0; // bytes that really went out
    std::uint32_t received = 0; // replies counted
    std::uint32_t damaged = 0; // replies that came marked damaged (parity, framing, BREAK)
    bool missed = false; // a reply to a byte that went out did not come
    ReplyTail replies; // the counted replies, in order (the last ones of a long cycle)
};

struct Plan
{
    Mode mode = Mode::SingleTransmit;
    ByteSource values; // what each cycle sends
    int pauseMs = 100; // from the end of one continuous cycle to the start of the next
    long long maxCycles = -1; // a continuous run ends after this many cycles (-1: never)
    long long maxMs = -1; // ...or once a cycle ends this long after the start (-1: never)
    bool drainAtEnd = false; // a run that ends by itself lets its last bytes reach the line
    // Bytes that arrived while nobody waited are dropped first, so that the run's replies
    // belong to its own bytes.
    bool purgeFirst = false;
    Observer *observer = nullptr;
    // A lost line (unplugged, hung up, a dropped connection) is waited for instead of ending
    // the run: the same device, found again by what identified it when the run began, then
    // opened with `settings`, RTS and DTR as `modemLines` says (TIOCM_RTS / TIOCM_DTR bits
    // asserted) and as switched since. For this many ms (-1: until the run ends otherwise);
    // nothing: a lost line ends the run.
    std::optional<long long> waitForReturnMs;
    std::string device;
    serial::LineSettings settings;
    int modemLines = 0;
};

enum class Ending {
    Finished, // a single run's cycle ended, or a continuous run reached its limit
    Missed, // a continuous run met a reply that did not come
    Stalled, // a byte did not go out, or the device vanished
    Stopped, // Stop: the run was asked to end
    Interrupted, // a signal ended it
};

struct Outcome
{
    std::uint64_t run = 0; // the run's number, as start() returned it
    Ending ending = Ending::Finished;
    bool missed = false; // some reply did not come (a single run goes on after one)
    bool noLine = false; // stalled because no line was open
    bool lineGone = false; // the device vanished: its owner must close the line
    bool waitRanOut = false; // waited for the device to come back, in vain
    // The line came back during the run: lineErrors count only since its last return (what a
    // lost device counted cannot be read any more).
    bool countersSinceReturn = false;
    int signal = 0; // Interrupted: which signal
    std::uint64_t cycles = 0;
    std::uint64_t sentInRun = 0; // bytes that went out, all cycles
    std::uint32_t dropped = 0; // queued bytes discarded when the run ended early
    double seconds = 0;
    CycleResult lastCycle;
    std::uint64_t damaged = 0; // damaged replies, all cycles
    // What the line's error counters (the kernel's, or the server's reports) rose by during
    // the run, where the line has them.
    std::optional<serial::LineCounters> lineErrors;
};

// What a run has done so far, for a window to show.
struct Progress
{
    std::uint64_t run = 0;
    std::uint64_t cycles = 0; // cycles begun
    std::uint64_t sentInRun = 0;
    CycleResult cycle; // the cycle in progress, or the last one
    std::optional<CycleResult> lastWhole; // the last cycle that ended, once one has
    std::uint64_t gaps = 0; // times the line was lost and waited for
    // While the line is waited for: since when, and what for ("FT232R USB UART A50285BI").
    std::optional<timespec> waitingSince;
    std::string waitingFor;
};

class Runner
{
public:
    Runner();
    ~Runner(); // ends what runs and waits for the thread
    Runner(const Runner &) = delete;
    Runner &operator=(const Runner &) = delete;

    // Starts a run on `line` (nullptr: no line is open, every byte stalls), which the caller
    // keeps alive and leaves alone until the run's Outcome has been taken. Runs queue behind
    // each other. Returns the run's number.
    std::uint64_t start(serial::Line *line, Plan plan);

    // Ends the current run, and any queued, at once: a wait is given up and not counted, a
    // write waiting for room gives up, queued output is discarded. `signal` 0 is Stop; else
    // the run ends as Interrupted by that signal.
    void stop(int signal = 0);

    // Opens a line off the caller's thread; the result arrives as News::opened. Stop gives an
    // open in progress up (it then ends as Cancelled).
    void openAsync(std::string device, serial::LineSettings settings);

    // RTS or DTR during a run: applied at once, also in the middle of a wait. (A line that no
    // run uses is the owner's to switch.)
    void setModemLines(int bits, bool asserted);

    // Readable (an eventfd) when there is news: always for an end or an open, and for
    // progress once after each wantProgress(); the progress is copied only then, so that
    // its cost does not grow with the bytes sent.
    int notifyFd() const { return m_notify; }
    void wantProgress();

    struct News
    {
        std::optional<Progress> progress; // of the run in progress (or just ended)
        std::vector<Outcome> ended; // runs that ended since the last take, in order
        std::vector<serial::OpenResult> opened;
    };
    // What happened since the last take; clears the notification.
    News take();

    // Waits until no run and no open is in progress or queued (after stop(), promptly).
    void waitIdle();
    bool idle() const;

    // Held while the observer is told of a byte: take it to read what the observer keeps.
    std::mutex &recordLock() { return m_recordLock; }

private:
    struct Command;
    void post(Command command);
    void loop();
    void run(std::uint64_t id, serial::Line *line, Plan &plan);
    void open(std::uint64_t id, std::string device, const serial::LineSettings &settings);
    void applyLineCommands(serial::Line *line);
    enum class Return { Back, Stopped, RanOut };
    Return awaitReturn(std::uint64_t id, serial::Line &line, const Plan &plan, ComebackWatch &watch,
                       Progress &progress, Outcome &out, bool wentOut);
    bool stopAsked(std::uint64_t id) const;
    void notify();
    // Progress for the window, copied only when it asked for it (`keep`: copied anyway, for
    // it to take when it asks).
    void publish(const Progress &progress, bool keep = false);

    int m_commands = -1; // eventfd: a command is queued
    int m_cancelOpen = -1; // eventfd: stop() gives an open in progress up
    int m_notify = -1; // eventfd: there is news
    std::thread m_thread;
    mutable std::mutex m_lock; // guards the queue, the news and the counters below
    std::deque<Command> m_queue;
    std::uint64_t m_nextRun = 0;
    std::uint64_t m_pending = 0; // runs and opens queued or in progress
    std::atomic<std::uint64_t> m_stopUpTo{0}; // runs up to this number are to end
    std::atomic<int> m_stopSignal{0};
    std::uint64_t m_nextOpen = 0;
    std::atomic<std::uint64_t> m_cancelOpensUpTo{0};
    std::atomic<bool> m_progressWanted{false};
    int m_modemLines = 0; // RTS and DTR as the run last set them (runner's thread only)
    News m_news;
    std::mutex m_recordLock;
};

} // namespace engine
