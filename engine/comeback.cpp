// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "engine/comeback.h"

#include "serial/line.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <libudev.h>
#include <memory>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace engine {

namespace {

using UdevPtr = std::unique_ptr<udev, decltype(&udev_unref)>;
using DevicePtr = std::unique_ptr<udev_device, decltype(&udev_device_unref)>;

// Turns an absent property into an empty string, so sameUsb() can compare fields directly: a
// property udev lacks now matches one it also lacked when the identity was taken.
std::string property(udev_device *dev, const char *key)
{
    const char *value = udev_device_get_property_value(dev, key);
    return value ? value : "";
}

std::string shownText(std::string text)
{
    std::replace(text.begin(), text.end(), '_', ' ');
    return text;
}

// stat() follows links, so a name that is a link is judged by the node it leads to, and `rdev`
// receives that node's device number. A dangling link fails here like a missing file. `rdev` is
// written only on success.
bool isTerminalNode(const std::string &path, dev_t *rdev = nullptr)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    if (rdev)
        *rdev = st.st_rdev;
    return true;
}

// The interface number tells apart the ports of one adapter, which share vendor, model and serial
// number. All four fields must match before the place on the bus is considered.
bool sameUsb(udev_device *dev, const DeviceIdentity &id)
{
    if (property(dev, "ID_VENDOR_ID") != id.vendorId || property(dev, "ID_MODEL_ID") != id.modelId
        || property(dev, "ID_SERIAL_SHORT") != id.serial
        || property(dev, "ID_USB_INTERFACE_NUM") != id.interfaceNum)
        return false;
    // Without a serial number, two adapters of a make differ only by where they are plugged.
    return !id.serial.empty() || property(dev, "ID_PATH") == id.busPath;
}

// The node of `dev` when it is the device of `id`, udev is done with it (its rules have set
// the node's group and mode) and the node is there; else empty.
std::string nodeIfSame(udev_device *dev, const DeviceIdentity &id)
{
    // A null `dev` is accepted, so callers can pass the result of a failed udev lookup straight
    // in. A device whose rules have not finished counts as absent: opening it now could meet the
    // wrong permissions.
    if (!dev || !udev_device_get_is_initialized(dev) || !sameUsb(dev, id))
        return {};
    const char *node = udev_device_get_devnode(dev);
    return node && isTerminalNode(node) ? std::string(node) : std::string();
}

// A USB adapter looked for by its by-id name only: one stat and one record of udev's.
std::string lookByName(udev *context, const DeviceIdentity &id)
{
    dev_t rdev = 0;
    // The device number comes from the node the link leads to now, and nodeIfSame() still checks
    // the identity, so a by-id link pointing at another adapter is not accepted.
    if (!context || id.byId.empty() || !isTerminalNode(id.byId, &rdev))
        return {};
    const DevicePtr dev(udev_device_new_from_devnum(context, 'c', rdev), &udev_device_unref);
    return nodeIfSame(dev.get(), id);
}

// lstat() looks at the link itself, not at its target. The result is 0 for a plain node, a missing
// name or an error, which is why 0 in `linkIno` stands for "not a link".
ino_t linkInode(const std::string &path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? st.st_ino : 0;
}

// Rounded up: a wait never ends before its deadline.
long long msUntil(const timespec &deadline)
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds are widened before multiplying, and the nanosecond part may be negative. With 1 ns
    // left the result is 1 ms, with 1500000 ns it is 2 ms; without the rounding, the last fraction
    // would become a wait of 0 and the caller would spin.
    const long long ns = (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1000000000LL
        + (deadline.tv_nsec - now.tv_nsec);
    return ns <= 0 ? ns / 1000000 : (ns + 999999) / 1000000;
}

} // namespace

// Fills the identity in stages and returns early with what it has. Until `vendorId` is set, usb()
// is false, so each early return leaves a device that is later known by its path or, for a network
// line, by its address.
DeviceIdentity IdentifyDevice(const std::string &device)
{
    DeviceIdentity id;
    id.device = device;
    id.shown = device;
    id.network = serial::KindOfLine(device).network;
    dev_t rdev = 0;
    if (id.network || !isTerminalNode(device, &rdev))
        return id;
    id.linkIno = linkInode(device);
    const UdevPtr context(udev_new(), &udev_unref);
    if (!context)
        return id;
    const DevicePtr dev(udev_device_new_from_devnum(context.get(), 'c', rdev), &udev_device_unref);
    // The vendor id doubles as the mark of a USB adapter, so a device without one must stay on the
    // path side even if udev places it on the USB bus.
    if (!dev || property(dev.get(), "ID_BUS") != "usb"
        || property(dev.get(), "ID_VENDOR_ID").empty())
        return id;
    id.vendorId = property(dev.get(), "ID_VENDOR_ID");
    id.modelId = property(dev.get(), "ID_MODEL_ID");
    id.serial = property(dev.get(), "ID_SERIAL_SHORT");
    id.interfaceNum = property(dev.get(), "ID_USB_INTERFACE_NUM");
    id.busPath = property(dev.get(), "ID_PATH");
    udev_list_entry *link = nullptr;
    udev_list_entry_foreach(link, udev_device_get_devlinks_list_entry(dev.get()))
    {
        // A node can have several links; only a by-id name is kept, and `byId` stays empty if
        // there is none. lookByName() then finds nothing, leaving udev's events and the first
        // whole look to find the device.
        const std::string name = udev_list_entry_get_name(link);
        if (name.rfind("/dev/serial/by-id/", 0) == 0)
            id.byId = name;
    }
    std::string model = property(dev.get(), "ID_MODEL_FROM_DATABASE");
    if (model.empty())
        model = property(dev.get(), "ID_MODEL");
    // The name falls back from the database's model to the device's own, then to the two ids as
    // "vendor:model". Only the model has its underscores turned into spaces; the serial number is
    // appended as it is.
    id.shown = shownText(model.empty() ? id.vendorId + ":" + id.modelId : model)
        + (id.serial.empty() ? std::string() : " " + id.serial);
    return id;
}

// A network line is reported as there without a test, and a path device needs only a character
// device at its path. Whether that path names the same device as before is for wait() to decide.
std::string FindDevice(const DeviceIdentity &id)
{
    if (id.network)
        return id.device;
    if (!id.usb())
        return isTerminalNode(id.device) ? id.device : std::string();
    const UdevPtr context(udev_new(), &udev_unref);
    if (!context)
        return {};
    const std::unique_ptr<udev_enumerate, decltype(&udev_enumerate_unref)> scan(
        udev_enumerate_new(context.get()), &udev_enumerate_unref);
    if (!scan)
        return {};
    udev_enumerate_add_match_subsystem(scan.get(), "tty");
    // The vendor match only narrows the scan; nodeIfSame() compares the rest of the identity for
    // each entry.
    udev_enumerate_add_match_property(scan.get(), "ID_VENDOR_ID", id.vendorId.c_str());
    udev_enumerate_scan_devices(scan.get());
    udev_list_entry *entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(scan.get()))
    {
        const DevicePtr dev(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)),
            &udev_device_unref);
        if (std::string node = nodeIfSame(dev.get(), id); !node.empty())
            return node;
    }
    return {};
}

struct ComebackWatch::Udev
{
    udev *context = nullptr;
    udev_monitor *monitor = nullptr;
    // Releases in the reverse order of creation. Either pointer may be null, as the constructor
    // keeps this object even when udev could not be reached.
    ~Udev()
    {
        if (monitor)
            udev_monitor_unref(monitor);
        if (context)
            udev_unref(context);
    }
};

ComebackWatch::ComebackWatch(DeviceIdentity id) : m_id(std::move(id))
{
    if (m_id.network)
        return;
    m_udev = new Udev;
    m_udev->context = udev_new();
    if (m_udev->context) {
        m_udev->monitor = udev_monitor_new_from_netlink(m_udev->context, "udev");
        // The filter has to be in place before receiving starts, or events of other subsystems
        // could be queued. If either call fails the monitor is dropped, and wait() goes by the
        // null pointer and makes a whole scan each time round.
        if (m_udev->monitor
            && (udev_monitor_filter_add_match_subsystem_devtype(m_udev->monitor, "tty", nullptr)
                    != 0
                || udev_monitor_enable_receiving(m_udev->monitor) != 0)) {
            udev_monitor_unref(m_udev->monitor);
            m_udev->monitor = nullptr;
        }
    }
    // The folder of the name, and /dev for an adapter that comes back under a new name.
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify >= 0) {
        const std::size_t slash = m_id.device.rfind('/');
        // "/dev/pts/3" gives "/dev/pts", "/name" gives "/", and a name without a slash gives the
        // current folder.
        const std::string folder = slash == std::string::npos ? "."
            : slash == 0                                      ? "/"
                                                              : m_id.device.substr(0, slash);
        // A name can appear by being created or by being renamed into place, and a change of
        // attributes matters because a node may exist before its permissions let it be opened.
        constexpr std::uint32_t kChanges = IN_CREATE | IN_MOVED_TO | IN_ATTRIB;
        (void)::inotify_add_watch(m_inotify, folder.c_str(), kChanges | IN_ONLYDIR);
        if (m_id.usb())
            (void)::inotify_add_watch(m_inotify, "/dev", kChanges | IN_ONLYDIR);
    }
}

// Takes the present link as the new reference, so the next loss is measured against it and not
// against the one before. A device that was not a link stays so. Resetting the tries brings a
// network line's first back-off down to 1 s again.
void ComebackWatch::returned()
{
    m_seenAbsent = false;
    m_tries = 0;
    if (m_id.linkIno != 0)
        m_id.linkIno = linkInode(m_id.device);
}

ComebackWatch::~ComebackWatch()
{
    delete m_udev;
    if (m_inotify >= 0)
        ::close(m_inotify);
}

// Each round looks for the device, then checks the deadline, then sleeps in poll(). Since the look
// comes first, a device that is already there gives Back even when the deadline has passed. `path`
// is meant for use only with Back.
ComebackWatch::Found ComebackWatch::wait(const timespec *deadline, int cancelFd, std::string &path)
{
    // A network line: the next attempt after a back-off, whatever happens meanwhile.
    const int backOffMs = m_id.network ? (m_tries == 0 ? 1000 : m_tries == 1 ? 2000 : 4000) : 0;
    timespec until{};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += backOffMs / 1000;
    // A whole look first (it may be back already), then only at what changed.
    bool lookAll = true;
    for (;;) {
        if (!m_id.network && !m_id.usb()) {
            // By its path: a link made anew, or a plain name that named nothing meanwhile.
            path = FindDevice(m_id);
            // A path still naming its old node is not a return. A plain name must have been seen
            // missing first; a link must have another inode than the remembered one, so a stale
            // link that resolves again keeps waiting.
            if (path.empty())
                m_seenAbsent = true;
            else if (m_id.linkIno != 0 ? linkInode(m_id.device) != m_id.linkIno : m_seenAbsent)
                return Found::Back;
            path.clear();
        } else if (!m_id.network) {
            const bool listening = m_udev && m_udev->monitor;
            // A whole scan is repeated only without a monitor. With one, new devices are
            // announced, and the by-id name is enough for the check once a second.
            path = lookAll || !listening ? FindDevice(m_id) : lookByName(m_udev->context, m_id);
            lookAll = false;
            if (!path.empty())
                return Found::Back;
        } else if (msUntil(until) <= 0) {
            // The count outlives this call, so successive calls wait 1 s, 2 s, then 4 s each until
            // returned() clears it.
            ++m_tries;
            path = m_id.device;
            return Found::Back;
        }
        long long waitMs = m_id.network ? msUntil(until) : 1000;
        if (deadline) {
            const long long left = msUntil(*deadline);
            if (left <= 0)
                return Found::TimedOut;
            waitMs = std::min(waitMs, left);
        }
        // poll() skips negative descriptors, so a missing monitor or inotify handle needs no case
        // of its own and its `revents` stays 0.
        pollfd fds[3]
            = {{cancelFd, POLLIN, 0},
               {m_udev && m_udev->monitor ? udev_monitor_get_fd(m_udev->monitor) : -1, POLLIN, 0},
               {m_inotify, POLLIN, 0}};
        // One sleep lasts at most a second, and the loop works out the rest anew: 2300 ms left
        // becomes about 1000, 1000 and 300. An interrupted poll() simply goes round again.
        const int ready = ::poll(fds, 3, static_cast<int>(std::clamp(waitMs, 0LL, 1000LL)));
        if (ready < 0 && errno != EINTR)
            return Found::Cancelled;
        // Cancelling is tested before udev's events, so it wins when both arrive together.
        if (fds[0].revents & POLLIN)
            return Found::Cancelled;
        if (fds[1].revents & POLLIN) {
            // Each device udev tells of is looked at itself; all of them drained.
            std::string found;
            // The first match is kept while the rest of the queue is still read and released;
            // events left behind would make the next poll() return at once. For a device known by
            // its path the events serve only to wake the loop.
            while (udev_device *dev = udev_monitor_receive_device(m_udev->monitor)) {
                if (found.empty() && m_id.usb())
                    found = nodeIfSame(dev, m_id);
                udev_device_unref(dev);
            }
            if (!found.empty()) {
                path = found;
                return Found::Back;
            }
        }
        if (fds[2].revents & POLLIN) {
            // The events' contents are not used, since the next round looks for itself. They are
            // read only to empty the non-blocking descriptor, which would otherwise stay readable
            // and keep the loop from sleeping.
            alignas(inotify_event) char buf[4096];
            while (::read(m_inotify, buf, sizeof buf) > 0) { }
        }
    }
}

} // namespace engine
