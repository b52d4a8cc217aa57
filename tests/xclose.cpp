// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// xclose TITLE: asks every top-level window titled TITLE to close, the way a window
// manager's close button does (WM_DELETE_WINDOW), so the program runs its own close path.
// Exits 0 if at least one window was asked.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdio>
#include <cstring>

namespace {

// A window may vanish between XQueryTree and the next request about it (a program that is
// just exiting); Xlib's default handler would end this helper over that.
int ignoreErrors(Display *, XErrorEvent *)
{
    return 0;
}

int closeMatching(Display *dpy, Window w, const char *title, Atom protocols, Atom del)
{
    int asked = 0;
    char *name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
        if (std::strcmp(name, title) == 0) {
            XEvent ev{};
            ev.xclient.type = ClientMessage;
            ev.xclient.window = w;
            ev.xclient.message_type = protocols;
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = static_cast<long>(del);
            ev.xclient.data.l[1] = CurrentTime;
            XSendEvent(dpy, w, False, NoEventMask, &ev);
            ++asked;
        }
        XFree(name);
    }
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n; ++i)
            asked += closeMatching(dpy, children[i], title, protocols, del);
        if (children)
            XFree(children);
    }
    return asked;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: xclose TITLE\n", stderr);
        return 2;
    }
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return 1;
    XSetErrorHandler(&ignoreErrors);
    const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    const Atom del = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    const int asked = closeMatching(dpy, DefaultRootWindow(dpy), argv[1], protocols, del);
    XFlush(dpy);
    XCloseDisplay(dpy);
    return asked > 0 ? 0 : 1;
}
