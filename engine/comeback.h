// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// Knowing a lost device again when it comes back, and only that device: a USB adapter by
// what udev knows of it (vendor, model, serial number, interface; its place on the bus when
// it has no serial number), whatever kernel name it comes back under; an on-board port or a
// pseudo-terminal by its path; a network line by its address.

#include <ctime>
#include <string>
#include <sys/types.h>

namespace engine {

struct DeviceIdentity
{
    std::string device; // the name the line was opened by
    bool network = false;
    // A USB adapter as udev knows it; all empty for a device known by its path.
    std::string vendorId, modelId, serial, interfaceNum, busPath;
    std::string byId; // its /dev/serial/by-id/ name, where udev made one
    // A device known by its path: when the path is a link, the link as it was (its inode).
    // Only a link made anew is the device come back: a stale link may meanwhile name
    // another device that took the old node's number (another program's pseudo-terminal).
    ino_t linkIno = 0;
    std::string shown; // "FT232R USB UART A50285BI", or the name: for "Waiting for ..."
    bool usb() const { return !vendorId.empty(); }
};

// What identifies `device` now (while it is there): taken when a run starts.
DeviceIdentity IdentifyDevice(const std::string &device);

// Where the device of `id` is now, if it is there and udev is done with it: the path to
// open it by; empty when it is not.
std::string FindDevice(const DeviceIdentity &id);

// Waits for a lost device without spinning: wakes when udev announces a terminal device
// (looking at that device only) or when the folder of its name changes (a pseudo-terminal's
// link comes back without udev), and once a second besides for a cheap look (its name, or
// its by-id name), in case neither tells. A network line is tried again after 1 s,
// then 2 s, then every 4 s.
class ComebackWatch
{
public:
    explicit ComebackWatch(DeviceIdentity id);
    ~ComebackWatch();
    ComebackWatch(const ComebackWatch &) = delete;
    ComebackWatch &operator=(const ComebackWatch &) = delete;

    enum class Found { Back, TimedOut, Cancelled };
    // Until the device is there (`path`: what to open), `deadline` (CLOCK_MONOTONIC; nullptr:
    // none) passes, or `cancelFd` becomes readable.
    Found wait(const timespec *deadline, int cancelFd, std::string &path);
    // The device was taken back: the next loss waits for it to come back anew.
    void returned();
    const DeviceIdentity &identity() const { return m_id; }

private:
    DeviceIdentity m_id;
    struct Udev;
    Udev *m_udev = nullptr;
    int m_inotify = -1;
    int m_tries = 0; // a network line's attempts so far
    bool m_seenAbsent = false; // a plain path was seen naming nothing since the loss
};

} // namespace engine
