// SPDX-License-Identifier: MIT
#pragma once

#include "platform/keyboard/keyboard.h"

#include <memory>

// Last: Xlib defines macros (None, Bool, Status) that clash with C++ names.
#include <X11/Xlib.h>

namespace platform::x11 {

// Whose window the X server sends a key to now: the focus window, or the
// window under the pointer where the focus is the root (PointerRoot), walked
// up to the client window that names its process (_NET_WM_PID, which Qt sets
// on every window it makes, boxes and menus included). A frame or a window
// manager's own window is Nowhere: keys there reach no program. Ask it under
// a server grab to have the answer hold for the keys sent next.
FocusOwner focusOwner(Display *display);

// An X connection of its own that only asks where the focus is, for routes
// whose keys do not go through X but whose windows of ours do (through
// XWayland). Use on one thread.
class FocusWatch {
public:
    // Null when DISPLAY names no reachable display.
    static std::unique_ptr<FocusWatch> open();
    ~FocusWatch();
    FocusWatch(const FocusWatch &) = delete;
    FocusWatch &operator=(const FocusWatch &) = delete;

    // Elsewhere once the connection is gone: nothing of ours is left there.
    FocusOwner owner();

private:
    explicit FocusWatch(Display *d);
    static void connectionLost(Display *, void *self);
    Display *m_display;
    bool m_lost = false;
};

} // namespace platform::x11
