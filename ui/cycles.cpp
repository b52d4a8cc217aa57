// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "ui/cycles.h"

#include "serial/port.h"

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

// Waits for one reply; false (and Status 2) when none came.
bool receive(CycleResult &r, const timespec &sentAt, CycleObserver *observer)
{
    r.lastReply = ReceiveByte();
    const timespec at = now();
    if (Status != kStatusOk) {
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
    r.stalled = r.sent < count && goOn(obs);
    return r;
}

CycleResult singleTransmitReceive(const std::uint32_t *values, std::uint32_t count,
                                  CycleObserver *obs)
{
    CycleResult r;
    for (std::uint32_t i = 0; i < count && goOn(obs); ++i) {
        timespec at = now();
        if (send(low8(values[i]), obs, at))
            ++r.sent;
        // Each read decides for itself: Status is cleared before it, so a reply that comes
        // after an earlier miss is still counted and shown.
        Status = kStatusOk;
        if (!receive(r, at, obs))
            r.missed = true;
    }
    return r;
}

CycleResult continuousTransmit(const std::uint32_t *values, std::uint32_t count, CycleObserver *obs)
{
    return singleTransmit(values, count, obs);
}

CycleResult continuousTransmitReceive(const std::uint32_t *values, std::uint32_t count,
                                      CycleObserver *obs)
{
    CycleResult r;
    for (std::uint32_t i = 0; i < count && goOn(obs); ++i) {
        timespec at = now();
        if (send(low8(values[i]), obs, at))
            ++r.sent;
        // The first missing reply ends the walk: the rest of the list is not sent.
        if (!receive(r, at, obs)) {
            r.missed = true;
            break;
        }
    }
    return r;
}

} // namespace

const ModeInfo kModes[kModeCount] = {
    {"Single Transmit", "single", false, false, &singleTransmit},
    {"Single Transmit and Receive", "single-receive", false, true, &singleTransmitReceive},
    {"Continuous Transmit", "continuous", true, false, &continuousTransmit},
    {"Continuous Transmit and Receive", "continuous-receive", true, true,
     &continuousTransmitReceive},
};
