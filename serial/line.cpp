// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "serial/line.h"

#include "serial/kinds.h"
#include "serial/system.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <iterator>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>

namespace serial {

namespace {

// Opens serial lines by device name, puts each opened line behind a replaceable wrapper, and runs
// the timed send, receive and drain loops on top. OpenLine() picks a table row by how the name
// starts, calls its open function and wraps the result in a Returnable. SendOne() writes first and
// waits only when the queue is full, while ReceiveOne() waits first unless a byte is already held;
// both go through WaitFor() with one CLOCK_MONOTONIC deadline that retries do not extend. The text
// helpers convert framing and flow control, and MarkParser decodes marked input bytes.
struct Kind
{
    LineKindInfo info;
    OpenResult (*open)(const std::string &name, const LineSettings &settings, int cancelFd);
};

// Picked in order: the first kind whose scheme starts the name; the terminal takes the rest.
constexpr Kind kKinds[] = {
    {{LineKind::Rfc2217, "rfc2217://", true}, &kinds::OpenRfc2217},
    {{LineKind::RawTcp, "tcp://", true}, &kinds::OpenRawTcp},
    {{LineKind::Terminal, "", false}, &kinds::OpenTerminal},
};

const Kind &kindOf(const std::string &name)
{
    // rfind() from position 0 can match only at the very start. The terminal's empty scheme
    // matches any name, so the search never reaches the end and the dereference holds; that row
    // must stay, and stay last, or it would take the network names too.
    return *std::find_if(std::begin(kKinds), std::end(kKinds),
                         [&name](const Kind &k) { return name.rfind(k.info.scheme, 0) == 0; });
}

timespec monotonicNow()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}

// Negative once the deadline has passed. The nanosecond parts may differ either way: from 11.9 s
// to 12.1 s is 1000000000 + (100000000 - 900000000) = 200000000.
long long nsUntil(const timespec &deadline)
{
    const timespec now = monotonicNow();
    return (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1000000000LL
        + (deadline.tv_nsec - now.tv_nsec);
}

long long monotonicNs()
{
    const timespec ts = monotonicNow();
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// What OpenLine hands out: the line of the device's kind, behind a face that can let go of
// it and take a fresh one of the same device (see Line::letGo). The thread using the line
// is the only one to change which line is behind; the others read under the lock.
class Returnable final : public Line
{
public:
    // `inner` must not be null, since its settings are read here. m_inner is declared before
    // m_applied, so it is already filled when m_applied is initialised from it.
    explicit Returnable(std::unique_ptr<Line> inner)
        : m_inner(std::move(inner)), m_applied(m_inner->applied())
    { }
    // With no line behind, between letGo() and takeOver(), the calls answer as a dead line would:
    // no descriptor, Gone, false or zero. Those made by the thread using the line need no lock,
    // because only that thread replaces m_inner.
    int fd() const override { return m_inner ? m_inner->fd() : -1; }
    Io write(std::uint8_t value) override { return m_inner ? m_inner->write(value) : Io::Gone; }
    Io read(std::uint8_t &value, Mark &mark) override
    {
        return m_inner ? m_inner->read(value, mark) : Io::Gone;
    }
    bool pending() const override { return m_inner && m_inner->pending(); }
    bool setModemLines(int bits, bool asserted) override
    {
        return m_inner && m_inner->setModemLines(bits, asserted);
    }
    void purgeInput() override
    {
        if (m_inner)
            m_inner->purgeInput();
    }
    std::uint32_t discardOutput() override { return m_inner ? m_inner->discardOutput() : 0; }
    int queued() const override { return m_inner ? m_inner->queued() : 0; }
    // The lock is held through the inner call, so letGo() or takeOver() on the other thread cannot
    // destroy the line while it is being asked.
    bool alive() const override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_inner && m_inner->alive();
    }
    // Answers from the copy taken at the last open, so the settings can still be told while no
    // line is behind.
    Applied applied() const override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_applied;
    }
    std::optional<LineCounters> counters() const override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_inner ? m_inner->counters() : std::nullopt;
    }
    std::optional<int> modemInputs() const override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_inner ? m_inner->modemInputs() : std::nullopt;
    }
    bool setBreak(bool on) override { return m_inner && m_inner->setBreak(on); }
    int setLowLatency(bool on) override
    {
        const int err = m_inner ? m_inner->setLowLatency(on) : EIO;
        // Remembered only when the driver accepted it; takeOver() uses this to ask a fresh line
        // for the same.
        m_lowLatency = on && err == 0;
        return err;
    }
    void pump() override
    {
        if (m_inner)
            m_inner->pump();
    }
    void letGo() override
    {
        std::unique_ptr<Line> gone;
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            gone = std::move(m_inner);
        }
        // Given back outside the lock: restoring a lost device's settings may take a while.
    }
    bool takeOver(std::unique_ptr<Line> fresh) override
    {
        if (!fresh)
            return false;
        // Declared before the lock, so it is destroyed after the lock is released: closing a line
        // that is still behind does not keep the reading threads waiting.
        std::unique_ptr<Line> old;
        const std::lock_guard<std::mutex> lock(m_lock);
        old = std::move(m_inner);
        m_inner = std::move(fresh);
        // Refreshed under the same lock as m_inner, so no reader sees the new line paired with the
        // old settings.
        m_applied = m_inner->applied();
        // A returning adapter starts with its driver's defaults: what the run asked for
        // holds for all of it.
        if (m_lowLatency)
            m_inner->setLowLatency(true);
        return true;
    }

private:
    std::unique_ptr<Line> m_inner;
    Applied m_applied;
    bool m_lowLatency = false;
    mutable std::mutex m_lock;
};

} // namespace

// The state lasts between calls, so a sequence may be split over several reads. For FF 00 41 the
// first two calls return false and leave `value` and `mark` alone; the third gives 41 with
// Mark::Error. FF FF gives a single good FF.
bool MarkParser::feed(std::uint8_t in, std::uint8_t &value, Mark &mark)
{
    switch (m_state) {
    case 0:
        if (in == 0xFF) {
            m_state = 1;
            return false;
        }
        value = in;
        mark = Mark::Good;
        return true;
    case 1:
        if (in == 0xFF) {
            m_state = 0;
            value = 0xFF;
            mark = Mark::Good;
            return true;
        }
        if (in == 0x00) {
            m_state = 2;
            return false;
        }
        // Not a sequence the driver writes: the byte stands for itself.
        m_state = 0;
        value = in;
        mark = Mark::Good;
        return true;
    // State 2, after FF 00: this byte completes the sequence whatever it is, even FF, and a zero
    // is told as a BREAK.
    default:
        m_state = 0;
        value = in;
        mark = in == 0 ? Mark::Break : Mark::Error;
        return true;
    }
}

std::optional<Framing> ParseFraming(std::string_view text)
{
    // The length is tested first, so the indexing that follows stays inside the text. "7e1" passes
    // and gives 7 data bits, even parity and 1 stop bit; "9N1" and "8N" give nothing.
    if (text.size() != 3 || text[0] < '5' || text[0] > '8' || (text[2] != '1' && text[2] != '2'))
        return std::nullopt;
    Framing f;
    f.dataBits = text[0] - '0';
    f.stopBits = text[2] - '0';
    switch (text[1]) {
    case 'N':
    case 'n':
        f.parity = Parity::None;
        break;
    case 'E':
    case 'e':
        f.parity = Parity::Even;
        break;
    case 'O':
    case 'o':
        f.parity = Parity::Odd;
        break;
    case 'M':
    case 'm':
        f.parity = Parity::Mark;
        break;
    case 'S':
    case 's':
        f.parity = Parity::Space;
        break;
    default:
        return std::nullopt;
    }
    return f;
}

std::string FramingText(const Framing &f)
{
    // Indexed by the Parity value, so the letters must keep the order of that enum, as must the
    // names in ParityName().
    static const char letters[] = {'N', 'E', 'O', 'M', 'S'};
    std::string out;
    out += static_cast<char>('0' + f.dataBits);
    out += letters[static_cast<int>(f.parity)];
    out += static_cast<char>('0' + f.stopBits);
    return out;
}

std::optional<Flow> ParseFlow(std::string_view text)
{
    // Compares with FlowName() itself, so what is written can be read back. The match is exact,
    // capitals included, and a new Flow value has to be added to this list to be parsed.
    for (Flow f : {Flow::None, Flow::RtsCts, Flow::XonXoff}) {
        if (text == FlowName(f))
            return f;
    }
    return std::nullopt;
}

const char *ParityName(Parity parity)
{
    static const char *const names[] = {"none", "even", "odd", "mark", "space"};
    return names[static_cast<int>(parity)];
}

const char *FlowName(Flow flow)
{
    // There is no default case, so a compiler can warn when a new Flow value is not handled here.
    switch (flow) {
    case Flow::RtsCts:
        return "rts-cts";
    case Flow::XonXoff:
        return "xon-xoff";
    case Flow::None:
        break;
    }
    return "none";
}

const char *FlowShown(Flow flow)
{
    switch (flow) {
    case Flow::RtsCts:
        return "RTS/CTS";
    case Flow::XonXoff:
        return "XON/XOFF";
    case Flow::None:
        break;
    }
    return "no flow control";
}

std::string SettingsText(const LineSettings &s)
{
    std::string out = std::to_string(s.bitsPerSecond) + " " + FramingText(s.framing);
    if (s.flow != Flow::None)
        out += std::string(" ") + FlowShown(s.flow);
    return out;
}

OpenResult OpenLine(const std::string &device, const LineSettings &settings, int cancelFd)
{
    // Tested before the lookup, because an empty name would otherwise match the terminal's empty
    // scheme and be opened as a path.
    if (device.empty())
        return Failure(OpenFailure::NotMapped, device);
    OpenResult r = kindOf(device).open(device, settings, cancelFd);
    // Only a line that did open is wrapped; the error part passes through untouched in both cases.
    if (r.line)
        r.line = std::make_unique<Returnable>(std::move(r.line));
    return r;
}

const LineKindInfo &KindOfLine(const std::string &device)
{
    return kindOf(device).info;
}

OpenResult Failure(OpenFailure kind, const std::string &device, int error, pid_t holderPid,
                   const std::string &holderName)
{
    OpenResult r;
    r.error.kind = kind;
    r.error.device = device;
    r.error.error = error;
    r.error.holderPid = holderPid;
    r.error.holderName = holderName;
    if (kind == OpenFailure::PermissionDenied) {
        struct stat st
        {
        };
        // stat() needs no right to open the device itself, so the group can usually be found even
        // though the open was denied. If it fails, groupId stays -1.
        if (::stat(device.c_str(), &st) == 0) {
            r.error.groupId = static_cast<long>(st.st_gid);
            const GroupFacts facts = UserGroupFacts(st.st_gid);
            r.error.userInGroup = facts.member;
            r.error.loginHasGroup = facts.loginHas;
        }
    }
    return r;
}

timespec DeadlineAfterMs(int ms)
{
    timespec ts = monotonicNow();
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // One carry is enough, as both parts are below a second for `ms` from 0 up. 1500 ms after 10.7
    // s makes 11 s and 1200000000 ns, which becomes 12 s and 200000000 ns.
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

Wait WaitFor(const Line &line, short events, const timespec &deadline, int cancelFd)
{
    pollfd fds[2] = {{line.fd(), events, 0}, {cancelFd, POLLIN, 0}};
    const nfds_t count = cancelFd >= 0 ? 2 : 1;
    for (;;) {
        // Reckoned anew on each pass, so interrupted waits do not add up beyond the deadline. A
        // deadline already past returns TimedOut without polling.
        const long long left = nsUntil(deadline);
        if (left <= 0)
            return Wait::TimedOut;
        const timespec span{static_cast<time_t>(left / 1000000000LL),
                            static_cast<long>(left % 1000000000LL)};
        const int n = ::ppoll(fds, count, &span, nullptr);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Wait::Gone;
        }
        if (n == 0)
            continue; // the loop re-checks the deadline
        // Looked at before the line, so a cancel wins when both are ready. Any event counts,
        // including the hang-up of a pipe whose writing end was closed.
        if (count == 2 && fds[1].revents != 0)
            return Wait::Cancelled;
        // Tested before giving up on the line, so data that arrives together with a hang-up is
        // still reported as Ready.
        if (fds[0].revents & events)
            return Wait::Ready;
        return Wait::Gone; // ERR / HUP / NVAL without data: the far side vanished
    }
}

Sent SendOne(Line &line, std::uint8_t value, int stallMs, int cancelFd, timespec *handedOver)
{
    const timespec deadline = DeadlineAfterMs(stallMs);
    for (;;) {
        // Stamped again before every attempt, so the time left behind belongs to the write that
        // took the byte and not to an earlier one that found the queue full.
        if (handedOver)
            ::clock_gettime(CLOCK_MONOTONIC, handedOver);
        switch (line.write(value)) {
        case Io::Done:
            return Sent::Sent;
        case Io::Gone:
            return Sent::Gone;
        case Io::Again:
            break;
        }
        // Only a full output queue gets here; wait for room, but not forever.
        switch (WaitFor(line, POLLOUT, deadline, cancelFd)) {
        case Wait::Ready:
            continue;
        case Wait::TimedOut:
            return Sent::Stalled;
        case Wait::Cancelled:
            return Sent::Cancelled;
        case Wait::Gone:
            return Sent::Gone;
        }
    }
}

Received ReceiveOne(Line &line, const timespec &deadline, int cancelFd, std::uint8_t &value,
                    Mark &mark)
{
    for (;;) {
        // A network line may hold a data byte already; a terminal is asked after the wait.
        if (!line.pending()) {
            switch (WaitFor(line, POLLIN, deadline, cancelFd)) {
            case Wait::Ready:
                break;
            case Wait::TimedOut:
                return Received::TimedOut;
            case Wait::Cancelled:
                return Received::Cancelled;
            case Wait::Gone:
                return Received::Gone;
            }
        }
        switch (line.read(value, mark)) {
        case Io::Done:
            return Received::Byte;
        case Io::Again:
            // Goes round the outer loop with the same deadline, so protocol traffic without data
            // cannot prolong the wait.
            continue; // Telnet talk without data, or a spurious wake-up
        case Io::Gone:
            // read()==0, EIO or a hang-up: counting that as a time-out would spin.
            return Received::Gone;
        }
    }
}

void DrainOutput(Line &line, int cancelFd)
{
    int last = line.queued();
    long long progressNs = monotonicNs();
    pollfd cancel{cancelFd, POLLIN, 0};
    while (last > 0) {
        // Ten milliseconds at a time: the queue says nothing when it shrinks.
        const timespec tick{0, 10000000L};
        // Without a cancel descriptor no entries are polled and the call is a plain 10 ms sleep.
        // An interrupted call returns -1 and simply leads to an earlier look at the queue.
        if (::ppoll(&cancel, cancelFd >= 0 ? 1 : 0, &tick, nullptr) > 0)
            return;
        const int now = line.queued();
        // Only a shrinking queue restarts the 2 s allowance. Going from 100 to 90 bytes does;
        // staying at 90 lets the time run on until the drain gives up.
        if (now < last)
            progressNs = monotonicNs();
        else if (monotonicNs() - progressNs > 2000000000LL)
            return; // the line takes nothing more
        last = now;
    }
}

} // namespace serial
