// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// The transmission cycles, free of any window: one function per mode drives the port layer
// through one cycle and returns what the caller must show or report. The window's cycle
// timer and the run without a window both use these, so the modes exist once.

#include <cstdint>
#include <ctime>
#include <vector>

enum class Mode {
    SingleTransmit,
    SingleTransmitReceive,
    ContinuousTransmit,
    ContinuousTransmitReceive
};

// Told about every byte as it happens; all of it optional. Times are CLOCK_MONOTONIC.
class CycleObserver
{
public:
    virtual ~CycleObserver() = default;
    virtual void byteSent(std::uint8_t value, const timespec &at) { (void)value, (void)at; }
    // A reply, `waitedNs` after its byte was sent.
    virtual void replyReceived(std::uint8_t value, const timespec &at, long long waitedNs)
    {
        (void)value, (void)at, (void)waitedNs;
    }
    virtual void replyMissed(const timespec &at) { (void)at; }
    // Asked before each byte: false ends the cycle there (the program is quitting, or the
    // user interrupted a run without a window).
    virtual bool keepGoing() { return true; }
};

struct CycleResult
{
    bool interrupted = false; // ended early because keepGoing() said so
    std::uint32_t sent = 0; // bytes that really went out
    std::uint32_t received = 0; // replies counted
    std::uint8_t lastReply = 0; // the last byte the port returned (counted or not)
    bool missed = false; // a reply to a byte that went out did not come
    bool stalled = false; // the line is lost or stuck: a byte did not go out (no port, device
                          // gone, line stuck), or the device vanished while a reply was awaited
    std::vector<std::uint8_t> replies; // the counted replies, in order
};

struct ModeInfo
{
    const char *caption; // as the mode list shows it
    const char *shortName; // for the command line
    bool continuous; // repeats until stopped
    bool receives; // waits for a reply after each byte
    CycleResult (*run)(const std::uint32_t *values, std::uint32_t count, CycleObserver *observer);
};

// The four modes, in the order of the mode list.
extern const ModeInfo kModes[4];
inline constexpr int kModeCount = 4;

inline const ModeInfo &modeInfo(Mode mode)
{
    return kModes[static_cast<int>(mode)];
}

// Reply times of a run in fixed memory, however long the run: exact minimum and maximum,
// quantiles within 1 % (log-spaced buckets from 1 µs to 100 s).
class ReplyStats
{
public:
    void add(long long ns);
    void clear();
    std::uint64_t count() const { return m_count; }
    long long minNs() const { return m_min; }
    long long maxNs() const { return m_max; }
    // The q-quantile (0 < q <= 1), e.g. 0.5 for the median. 0 without samples.
    long long quantileNs(double q) const;

private:
    static constexpr int kBuckets = 1900; // 1.01^1900 * 1 µs > 100 s
    std::vector<std::uint64_t> m_buckets = std::vector<std::uint64_t>(kBuckets + 1, 0);
    std::uint64_t m_count = 0;
    long long m_min = 0;
    long long m_max = 0;
};
