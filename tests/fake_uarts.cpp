// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// fake_uarts COMMAND [ARG...]: runs COMMAND in a private mount namespace in which every
// /dev/ttyS* is a pseudo-terminal bound over the real node. Whatever the command does to
// "/dev/ttyS0" lands on a pty: on our machines the real one is the system console. Needs
// root (CAP_SYS_ADMIN). Exits with the command's exit code, 125 if the stage could not be set.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fputs("usage: fake_uarts COMMAND [ARG...]\n", stderr);
        return 125;
    }
    if (::unshare(CLONE_NEWNS) != 0
        || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::perror("fake_uarts: private mount namespace");
        return 125;
    }
    std::vector<int> masters; // held open, so the ptys live as long as the command
    DIR *dev = ::opendir("/dev");
    if (!dev)
        return 125;
    while (const dirent *e = ::readdir(dev)) {
        if (std::strncmp(e->d_name, "ttyS", 4) != 0)
            continue;
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return 125;
        const std::string node = std::string("/dev/") + e->d_name;
        if (::mount(::ptsname(master), node.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            std::perror(("fake_uarts: bind over " + node).c_str());
            return 125;
        }
        masters.push_back(master);
    }
    ::closedir(dev);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execvp(argv[1], argv + 1);
        std::perror("fake_uarts: exec");
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
