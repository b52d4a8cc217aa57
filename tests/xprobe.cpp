// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// xprobe: asks a window what a window manager asks of it.
//   xprobe ping WINDOW [TIMEOUT_MS]   sends _NET_WM_PING and waits for the answer; prints the
//                                     time it took in ms; exit 1 without an answer.
//   xprobe cover WINDOW [SETTLE_MS]   covers the window with a magenta one, uncovers it,
//                                     waits, and counts magenta pixels left on the window
//                                     (prints the count); exit 1 when the window did not draw
//                                     itself again.
// Looks at pixels, not at paint events: an uncovered window may be drawn from its backing
// store without any paint event.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace {

int ignoreErrors(Display *, XErrorEvent *)
{
    return 0;
}

double nowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

int ping(Display *dpy, Window win, int timeoutMs)
{
    const Window root = DefaultRootWindow(dpy);
    // Qt answers on the root window with StructureNotify | SubstructureRedirect. Under a
    // window manager the redirect belongs to it and asking for it fails as a whole, so the
    // structure masks are asked for first, on their own.
    XSelectInput(dpy, root, SubstructureNotifyMask | StructureNotifyMask);
    XSync(dpy, False);
    XSelectInput(dpy, root,
                 SubstructureNotifyMask | StructureNotifyMask | SubstructureRedirectMask);
    XSync(dpy, False);
    const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    const Atom pingAtom = XInternAtom(dpy, "_NET_WM_PING", False);
    const long stamp = 4242;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = win;
    ev.xclient.message_type = protocols;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(pingAtom);
    ev.xclient.data.l[1] = stamp;
    ev.xclient.data.l[2] = static_cast<long>(win);
    const double t0 = nowMs();
    XSendEvent(dpy, win, False, NoEventMask, &ev);
    XFlush(dpy);
    while (nowMs() - t0 < timeoutMs) {
        while (XPending(dpy)) {
            XEvent got{};
            XNextEvent(dpy, &got);
            if (got.type == ClientMessage && got.xclient.message_type == protocols
                && static_cast<Atom>(got.xclient.data.l[0]) == pingAtom
                && got.xclient.data.l[1] == stamp) {
                std::printf("%.1f\n", nowMs() - t0);
                return 0;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::printf("no answer in %d ms\n", timeoutMs);
    return 1;
}

int cover(Display *dpy, Window win, int settleMs)
{
    XWindowAttributes attr{};
    if (!XGetWindowAttributes(dpy, win, &attr))
        return 2;
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    XSetWindowAttributes set{};
    set.override_redirect = True;
    set.background_pixel = 0xff00ff; // magenta: no widget of ours is drawn in it
    const Window lid
        = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(attr.width),
                        static_cast<unsigned>(attr.height), 0, CopyFromParent, InputOutput,
                        CopyFromParent, CWOverrideRedirect | CWBackPixel, &set);
    XMapRaised(dpy, lid);
    XSync(dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    XDestroyWindow(dpy, lid);
    XSync(dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
    XImage *img = XGetImage(dpy, win, 0, 0, static_cast<unsigned>(attr.width),
                            static_cast<unsigned>(attr.height), AllPlanes, ZPixmap);
    if (!img)
        return 2;
    long magenta = 0;
    for (int j = 0; j < attr.height; ++j) {
        for (int i = 0; i < attr.width; ++i) {
            if ((XGetPixel(img, i, j) & 0xffffff) == 0xff00ff)
                ++magenta;
        }
    }
    XDestroyImage(img);
    std::printf("%ld\n", magenta);
    return magenta == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fputs("usage: xprobe ping|cover WINDOW [MS]\n", stderr);
        return 2;
    }
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return 2;
    XSetErrorHandler(&ignoreErrors);
    const Window win = std::strtoul(argv[2], nullptr, 0);
    const int ms = argc > 3 ? std::atoi(argv[3]) : 1000;
    const std::string_view what = argv[1];
    const int rc = what == "ping" ? ping(dpy, win, ms) : what == "cover" ? cover(dpy, win, ms) : 2;
    XCloseDisplay(dpy);
    return rc;
}
