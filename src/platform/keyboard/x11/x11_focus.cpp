// SPDX-License-Identifier: MIT
#include "platform/keyboard/x11/x11_focus.h"

#include "platform/keyboard/x11/x11_guard.h"

#include <unistd.h>

// Last: Xlib defines macros (None, Bool, Status) that clash with C++ names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace platform::x11 {

namespace {

struct Atoms {
    Atom pid = 0;
    Atom wmState = 0;
};

Atoms atomsOf(Display *d)
{
    // Interned once per call: XInternAtom answers from Xlib's cache after
    // the first time, without a round trip.
    return {XInternAtom(d, "_NET_WM_PID", False), XInternAtom(d, "WM_STATE", False)};
}

// The process a client window names, 0 for none; *client: it is a client
// window (has a WM_STATE or a process).
long pidOf(Display *d, Window w, const Atoms &atoms, bool *client)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(d, w, atoms.pid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data)
            == Success
        && data && format == 32 && count == 1)
        pid = static_cast<long>(*reinterpret_cast<unsigned long *>(data));
    if (data)
        XFree(data);
    data = nullptr;
    bool managed = false;
    if (!pid && XGetWindowProperty(d, w, atoms.wmState, 0, 1, False, AnyPropertyType, &type, &format, &count,
                                   &after, &data)
                    == Success)
        managed = type != 0;
    if (data)
        XFree(data);
    *client = pid != 0 || managed;
    return pid;
}

// The innermost window under the pointer; the root when none.
Window pointerWindow(Display *d, Window root)
{
    Window w = root;
    for (;;) {
        Window rootReturn = 0, child = 0;
        int rx = 0, ry = 0, x = 0, y = 0;
        unsigned mask = 0;
        if (!XQueryPointer(d, w, &rootReturn, &child, &rx, &ry, &x, &y, &mask) || child == 0)
            return w;
        w = child;
    }
}

} // namespace

FocusOwner focusOwner(Display *d)
{
    const Atoms atoms = atomsOf(d);
    // Windows may vanish while we walk; that is a focus changing hands.
    ErrorTrap trap(d);
    const Window root = DefaultRootWindow(d);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus == None)
        return FocusOwner::Nowhere;
    Window w = (focus == PointerRoot || focus == root) ? pointerWindow(d, root) : focus;
    const long self = static_cast<long>(::getpid());
    while (w != 0 && w != root && !trap.failed()) {
        bool client = false;
        const long pid = pidOf(d, w, atoms, &client);
        if (trap.failed())
            break;
        if (client)
            return pid == self ? FocusOwner::Ours : FocusOwner::Elsewhere;
        const auto parent = parentOf(d, w);
        if (!parent)
            break;
        w = *parent;
    }
    return FocusOwner::Nowhere;
}

std::unique_ptr<FocusWatch> FocusWatch::open()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return nullptr;
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return nullptr;
    return std::unique_ptr<FocusWatch>(new FocusWatch(d));
}

FocusWatch::FocusWatch(Display *d) : m_display(d)
{
    protectConnection(d);
    XSetIOErrorExitHandler(d, &FocusWatch::connectionLost, this);
}

FocusWatch::~FocusWatch()
{
    releaseConnection(m_display);
    // Closing a broken connection would only report the loss again.
    if (!m_lost)
        XCloseDisplay(m_display);
}

void FocusWatch::connectionLost(Display *, void *self)
{
    static_cast<FocusWatch *>(self)->m_lost = true;
}

FocusOwner FocusWatch::owner()
{
    if (m_lost)
        return FocusOwner::Elsewhere;
    const FocusOwner owner = focusOwner(m_display);
    return m_lost ? FocusOwner::Elsewhere : owner;
}

} // namespace platform::x11
