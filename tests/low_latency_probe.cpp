// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// low_latency_probe DEVICE: prints "low latency on" or "low latency off" as the driver
// reports its ASYNC_LOW_LATENCY flag (TIOCGSERIAL); exit 1 when it cannot be read. For the
// real-driver test, in its guest.

#include <cstdio>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    const int fd = ::open(argv[1], O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    serial_struct ss{};
    if (fd < 0 || ::ioctl(fd, TIOCGSERIAL, &ss) != 0) {
        std::perror("low_latency_probe");
        return 1;
    }
    std::printf("low latency %s\n",
                (static_cast<unsigned>(ss.flags) & ASYNC_LOW_LATENCY) ? "on" : "off");
    ::close(fd);
    return 0;
}
