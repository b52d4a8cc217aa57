// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// What a Wayland compositor offers beyond what Qt uses by itself: bringing a window forward
// for another process (xdg_activation_v1), and drawing the windows' frames itself
// (zxdg_decoration_manager_v1). Everything here works on Qt's own connection, on a queue of
// its own, and does nothing under X11.

#include <QString>

class QWidget;
class QWindow;

namespace vcl::wayland {

// True when the windows are on a Wayland compositor natively (not through XWayland).
bool Native();

struct Offers
{
    bool activation = false; // xdg_activation_v1
    bool serverDecorations = false; // zxdg_decoration_manager_v1
};
// Asked once, then remembered; all false when not Native().
Offers CompositorOffers();

// For a copy that finds another one running: the token to hand over so that the running
// copy may come forward. The launcher's (XDG_ACTIVATION_TOKEN), else a fresh one from the
// compositor within `timeoutMs`; empty when there is none.
QString ActivationToken(int timeoutMs = 500);

// For the running copy: brings `window` forward with a token from another copy. False when
// the compositor offers no activation or the token is no token.
bool Activate(QWindow *window, const QString &token);

// A token as the protocol makes them: printable, no blanks, not endless. What comes over the
// single-instance socket is checked against this before it reaches the compositor.
bool PlausibleToken(const QString &token);

// A title bar of the program's own for `window` where the compositor draws no frames and
// Qt's stand-in frame would show buttons the window must not have (the About window has no
// close box): the window becomes frameless, grows by the bar's height, its children move
// down, and the bar shows the title and moves the window when dragged. Does nothing where the
// compositor draws frames, and under X11.
void OwnTitleBar(QWidget *window);

} // namespace vcl::wayland
