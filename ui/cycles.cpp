// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "ui/cycles.h"

#include "serial/port.h"

#include <algorithm>
#include <cmath>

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

std::uint8_t low8(std::uint32_t value)
{
    return static_cast<std::uint8_t>(value);
}

bool goOn(CycleObserver *observer)
{
    return !observer || observer->keepGoing();
}

// Sends one byte and tells the observer; false when it did not go out.
bool send(std::uint8_t value, CycleObserver *observer, timespec &sentAt)
{
    if (!SendByte(value))
        return false;
    sentAt = now();
    if (observer)
        observer->byteSent(value, sentAt);
    return true;
}

// Waits for one reply; false (and Status 2) when none came. A wait given up because the
// run is being ended is no missing reply: the result says interrupted instead. A device that
// vanished during the wait leaves the reply missing and the line stalled.
bool receive(CycleResult &r, const timespec &sentAt, CycleObserver *observer)
{
    r.lastReply = ReceiveByte();
    const timespec at = now();
    if (Status != kStatusOk) {
        if (!goOn(observer)) {
            r.interrupted = true;
            return false;
        }
        r.missed = true;
        r.stalled = !PortOpen;
        if (observer)
            observer->replyMissed(at);
        return false;
    }
    if (observer)
        observer->replyReceived(r.lastReply, at, nsBetween(sentAt, at));
    ++r.received;
    r.replies.push_back(r.lastReply);
    return true;
}

CycleResult singleTransmit(const std::uint32_t *values, std::uint32_t count, CycleObserver *obs)
{
    CycleResult r;
    timespec at{};
    while (r.sent < count && goOn(obs) && send(low8(values[r.sent]), obs, at))
        ++r.sent;
    r.interrupted = r.sent < count && !goOn(obs);
    r.stalled = r.sent < count && !r.interrupted;
    return r;
}

// Both receive modes: send each byte and wait for its reply. A single run walks the whole
// list whatever is missed; a continuous one ends its walk at the first missing reply.
CycleResult transmitReceive(const std::uint32_t *values, std::uint32_t count, CycleObserver *obs,
                            bool endAtFirstMiss)
{
    CycleResult r;
    for (std::uint32_t i = 0; i < count && goOn(obs); ++i) {
        timespec at = now();
        // A byte that did not go out has no reply to wait for: the line is lost or stuck.
        if (!send(low8(values[i]), obs, at)) {
            r.stalled = true;
            break;
        }
        ++r.sent;
        // Each read decides for itself: Status is cleared before it, so in a single run a
        // reply that comes after an earlier miss is still counted and shown.
        Status = kStatusOk;
        if (!receive(r, at, obs) && (endAtFirstMiss || r.interrupted || r.stalled))
            break;
    }
    if (r.missed)
        Status = kStatusNoReply; // the cycle as a whole missed a reply
    if (count > 0 && !goOn(obs))
        r.interrupted = true;
    return r;
}

CycleResult singleTransmitReceive(const std::uint32_t *values, std::uint32_t count,
                                  CycleObserver *obs)
{
    return transmitReceive(values, count, obs, false);
}

CycleResult continuousTransmit(const std::uint32_t *values, std::uint32_t count, CycleObserver *obs)
{
    return singleTransmit(values, count, obs);
}

CycleResult continuousTransmitReceive(const std::uint32_t *values, std::uint32_t count,
                                      CycleObserver *obs)
{
    return transmitReceive(values, count, obs, true);
}

} // namespace

void ReplyStats::add(long long ns)
{
    ns = std::max(ns, 0LL);
    m_min = m_count == 0 ? ns : std::min(m_min, ns);
    m_max = m_count == 0 ? ns : std::max(m_max, ns);
    ++m_count;
    const double us = static_cast<double>(ns) / 1000.0;
    const int bucket = us <= 1.0 ? 0 : static_cast<int>(std::log(us) / std::log(1.01)) + 1;
    ++m_buckets[static_cast<std::size_t>(std::min(bucket, kBuckets))];
}

void ReplyStats::clear()
{
    std::fill(m_buckets.begin(), m_buckets.end(), 0);
    m_count = 0;
    m_min = m_max = 0;
}

long long ReplyStats::quantileNs(double q) const
{
    if (m_count == 0)
        return 0;
    const auto rank = static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(m_count)));
    std::uint64_t seen = 0;
    for (int b = 0; b <= kBuckets; ++b) {
        seen += m_buckets[static_cast<std::size_t>(b)];
        if (seen >= std::max<std::uint64_t>(rank, 1)) {
            // The middle of the bucket, kept within what was really seen.
            const double us = b == 0 ? 1.0 : std::pow(1.01, b - 0.5);
            return std::clamp(static_cast<long long>(us * 1000.0), m_min, m_max);
        }
    }
    return m_max;
}

const ModeInfo kModes[kModeCount] = {
    {"Single Transmit", "single", false, false, &singleTransmit},
    {"Single Transmit and Receive", "single-receive", false, true, &singleTransmitReceive},
    {"Continuous Transmit", "continuous", true, false, &continuousTransmit},
    {"Continuous Transmit and Receive", "continuous-receive", true, true,
     &continuousTransmitReceive},
};
