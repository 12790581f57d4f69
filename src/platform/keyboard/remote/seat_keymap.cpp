// SPDX-License-Identifier: MIT
#include "platform/keyboard/remote/seat_keymap.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace platform::remote {

namespace {

// Lets a unique_ptr free a C object through its matching free function, so each Wayland and xkb
// object below goes with its owner; Owned names that pointer type.
template <typename T, void (*Free)(T *)>
struct Deleter {
    void operator()(T *p) const { if (p) Free(p); }
};
template <typename T, void (*Free)(T *)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

void releaseKeyboard(wl_keyboard *k)
{
    // The release request exists only from this protocol version on, so a keyboard bound at an
    // older version is only destroyed on the client side.
    if (wl_keyboard_get_version(k) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
        wl_keyboard_release(k);
    else
        wl_keyboard_destroy(k);
}

void releaseSeat(wl_seat *s)
{
    if (wl_seat_get_version(s) >= WL_SEAT_RELEASE_SINCE_VERSION)
        wl_seat_release(s);
    else
        wl_seat_destroy(s);
}

// Closes a descriptor handed over by the compositor on every path.
struct Fd {
    // The keymap event's descriptor, closed by the destructor whether or not the format is XKB and
    // whether or not mmap succeeds.
    int fd;
    ~Fd() { ::close(fd); }
};

} // namespace

// Destroyed in reverse order: proxies before the display.
struct SeatKeymap::Wayland {
    Owned<wl_display, wl_display_disconnect> display;
    Owned<wl_registry, wl_registry_destroy> registry;
    Owned<wl_seat, releaseSeat> seat;
    Owned<wl_keyboard, releaseKeyboard> keyboard;
    Owned<xkb_context, xkb_context_unref> xkb;
    Owned<xkb_keymap, xkb_keymap_unref> keymap;
    // Set only by readGroup once a keymap has produced usable keys; connect's round trips stop on
    // it.
    bool keymapSeen = false;
};

SeatKeymap::SeatKeymap() : m_wl(std::make_unique<Wayland>()) {}
SeatKeymap::~SeatKeymap() = default;

std::unique_ptr<SeatKeymap> SeatKeymap::connect(QString *whyNot)
{
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<SeatKeymap> self(new SeatKeymap);
    Wayland &wl = *self->m_wl;
    // With a null name libwayland picks the socket from WAYLAND_DISPLAY; on failure errno holds
    // the reason that is reported.
    wl.display.reset(wl_display_connect(nullptr));
    if (!wl.display) {
        *whyNot = QStringLiteral("cannot connect to the Wayland display: %1")
                      .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    wl.xkb.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!wl.xkb) {
        *whyNot = QStringLiteral("xkbcommon has no context");
        return nullptr;
    }
    // One static listener serves every instance, and the data pointer carries the instance. The
    // seat is bound at the advertised version but no higher than 5: an offer of 8 binds 5, and an
    // offer of 4 binds 4. Removal of globals is ignored.
    static const wl_registry_listener registryListener{
        [](void *data, wl_registry *registry, std::uint32_t id, const char *interface,
           std::uint32_t version) {
            auto *s = static_cast<SeatKeymap *>(data);
            // The first seat is the one keys go to.
            if (std::strcmp(interface, wl_seat_interface.name) == 0 && !s->m_wl->seat)
                s->m_wl->seat.reset(static_cast<wl_seat *>(wl_registry_bind(
                    registry, id, &wl_seat_interface, version < 5 ? version : 5)));
        },
        [](void *, wl_registry *, std::uint32_t) {},
    };
    wl.registry.reset(wl_display_get_registry(wl.display.get()));
    wl_registry_add_listener(wl.registry.get(), &registryListener, self.get());
    // This round trip delivers the globals, so the seat is bound inside it. On return of nullptr,
    // self's destructor releases whatever was already made.
    if (wl_display_roundtrip(wl.display.get()) < 0 || !wl.seat) {
        *whyNot = QStringLiteral("the Wayland compositor offers no seat");
        return nullptr;
    }

    // The keyboard is requested at most once, on the first capabilities event that has it. Of the
    // keyboard events, only keymap and modifiers are handled.
    static const wl_seat_listener seatListener{
        [](void *data, wl_seat *seat, std::uint32_t caps) {
            auto *s = static_cast<SeatKeymap *>(data);
            if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !s->m_wl->keyboard) {
                static const wl_keyboard_listener keyboardListener{
                    [](void *d, wl_keyboard *, std::uint32_t format, int fd, std::uint32_t size) {
                        // Wrapped before the format check, so the descriptor closes on every path
                        // once keymapReceived has returned.
                        Fd owned{fd};
                        if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1)
                            static_cast<SeatKeymap *>(d)->keymapReceived(owned.fd, size);
                    },
                    [](void *, wl_keyboard *, std::uint32_t, wl_surface *, wl_array *) {},
                    [](void *, wl_keyboard *, std::uint32_t, wl_surface *) {},
                    [](void *, wl_keyboard *, std::uint32_t, std::uint32_t, std::uint32_t,
                       std::uint32_t) {},
                    [](void *d, wl_keyboard *, std::uint32_t, std::uint32_t, std::uint32_t,
                       std::uint32_t, std::uint32_t group) {
                        // The last argument of the modifiers event is the layout index the
                        // compositor reports for this client.
                        static_cast<SeatKeymap *>(d)->groupChanged(group);
                    },
                    [](void *, wl_keyboard *, std::int32_t, std::int32_t) {},
                };
                s->m_wl->keyboard.reset(wl_seat_get_keyboard(seat));
                wl_keyboard_add_listener(s->m_wl->keyboard.get(), &keyboardListener, s);
            }
        },
        [](void *, wl_seat *, const char *) {},
    };
    wl_seat_add_listener(wl.seat.get(), &seatListener, self.get());
    // Capabilities, then the keymap of the keyboard they made us ask for.
    for (int i = 0; i < 3 && !wl.keymapSeen; ++i) {
        if (wl_display_roundtrip(wl.display.get()) < 0)
            break;
    }
    if (!wl.keymapSeen) {
        *whyNot = QStringLiteral("the Wayland seat has no keyboard keymap");
        return nullptr;
    }
    return self;
}

bool SeatKeymap::refresh()
{
    return wl_display_roundtrip(m_wl->display.get()) >= 0;
}

// Reads without blocking, following libwayland's prepare/read protocol. prepare_read fails while
// events are already queued, so those are dispatched first. poll with timeout 0 then checks for
// data: if there is some it is read, and otherwise the read intent is cancelled, which is required
// before the next prepare. An error or hangup on the socket means the connection is gone.
bool SeatKeymap::poll()
{
    wl_display *d = m_wl->display.get();
    while (wl_display_prepare_read(d) != 0) {
        if (wl_display_dispatch_pending(d) < 0)
            return false;
    }
    pollfd p{wl_display_get_fd(d), POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        if (wl_display_read_events(d) < 0)
            return false;
    } else {
        wl_display_cancel_read(d);
        if (p.revents & (POLLERR | POLLHUP))
            return false;
    }
    // Dispatches what was just read, and reports false as well when the display carries a protocol
    // error.
    return wl_display_dispatch_pending(d) >= 0 && wl_display_get_error(d) == 0;
}

void SeatKeymap::keymapReceived(int fd, std::uint32_t size)
{
    // The mapping is read-only and private because the compositor may share the descriptor; it is
    // unmapped right after compiling, since the compiled keymap no longer needs the text.
    void *map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED)
        return;
    // The string is NUL-terminated within size.
    m_wl->keymap.reset(xkb_keymap_new_from_string(m_wl->xkb.get(), static_cast<const char *>(map),
                                                  XKB_KEYMAP_FORMAT_TEXT_V1,
                                                  XKB_KEYMAP_COMPILE_NO_FLAGS));
    ::munmap(map, size);
    // If compiling fails, no layout is read and m_layout keeps its last keys.
    if (!m_wl->keymap)
        return;
    // A new keymap may have fewer layouts: m_group 2 with a two-layout keymap (0 and 1) falls back
    // to 0.
    if (m_group >= xkb_keymap_num_layouts(m_wl->keymap.get()))
        m_group = 0;
    readGroup();
}

// Scans downward and returns the first key with no symbol at any layout and level. A key with no
// layouts or no levels counts as silent. xkb codes are evdev codes plus 8, so a silent xkb 255
// returns 247.
std::optional<std::uint16_t> SeatKeymap::silentCode() const
{
    xkb_keymap *keymap = m_wl->keymap.get();
    // From the top: the low codes are the keys of a real keyboard. X
    // keycodes end at 255.
    const xkb_keycode_t top = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), 255);
    // code > 8 keeps evdev code 0 out of the result and keeps the subtraction from underflowing.
    for (xkb_keycode_t code = top; code > 8 && code >= xkb_keymap_min_keycode(keymap); --code) {
        bool silent = true;
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, code);
        for (xkb_layout_index_t g = 0; silent && g < layouts; ++g) {
            const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, code, g);
            for (xkb_level_index_t l = 0; silent && l < levels; ++l) {
                const xkb_keysym_t *syms = nullptr;
                silent = xkb_keymap_key_get_syms_by_level(keymap, code, g, l, &syms) == 0;
            }
        }
        if (silent)
            return static_cast<std::uint16_t>(code - 8);
    }
    return std::nullopt;
}

// Ignores an unchanged group, a call before any keymap exists, and an index past the keymap's
// layouts; only a real change reads the keys again.
void SeatKeymap::groupChanged(std::uint32_t group)
{
    if (group == m_group || !m_wl->keymap || group >= xkb_keymap_num_layouts(m_wl->keymap.get()))
        return;
    m_group = group;
    readGroup();
}

std::uint32_t SeatKeymap::groups() const
{
    return m_wl->keymap ? xkb_keymap_num_layouts(m_wl->keymap.get()) : 0;
}

QStringList SeatKeymap::groupNames() const
{
    QStringList names;
    for (std::uint32_t g = 0; g < groups(); ++g) {
        // A null name becomes an empty string, so list positions stay equal to group indices.
        const char *name = xkb_keymap_layout_get_name(m_wl->keymap.get(), g);
        names << (name ? QString::fromUtf8(name) : QString());
    }
    return names;
}

void SeatKeymap::readGroup()
{
    // Callers ensure a keymap exists. An unnamed group is labelled by its 1-based number, so group
    // 0 becomes "layout 1".
    const char *name = xkb_keymap_layout_get_name(m_wl->keymap.get(), m_group);
    std::optional<uinput::LayoutKeys> keys = uinput::LayoutKeys::fromKeymap(
        m_wl->keymap.get(), m_group,
        name ? QString::fromUtf8(name) : QStringLiteral("layout %1").arg(m_group + 1), nullptr);
    // A keymap that types nothing leaves the last good one in place.
    if (keys) {
        m_layout = std::move(keys);
        m_wl->keymapSeen = true;
    }
}

} // namespace platform::remote
