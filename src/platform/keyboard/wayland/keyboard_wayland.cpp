// SPDX-License-Identifier: MIT
#include "platform/keyboard/wayland/keyboard_wayland.h"

#include "core/error.h"
#include "platform/keyboard/wayland/event_pacer.h"
#include "platform/keyboard/wayland/wayland_keymap.h"
#include "platform/keyboard/wayland/xwayland_view.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

namespace {

using wayland::WaylandKeymap;
using Clock = WaylandKeymap::Clock;

// libwayland keeps requests in a 4 KiB buffer and drops the connection when
// one no longer fits, so flush long before that: a Ctrl stroke costs about
// 130 bytes, a plain character 40.
constexpr std::size_t kFlushChars = 50;
// Keys sent after one look at the focus, and then confirmed handled (a
// round trip with the compositor and one with XWayland) before the next
// look: a focus that moves to our window meets these at most (16 lost one
// whole batch under sway in 2 of 3 runs; with 4, 4 and 1 keys in 2 runs).
constexpr std::size_t kKeysPerFocusCheck = 4;
constexpr std::size_t kFlushBytes = 2048;
constexpr std::size_t kKeyRequestBytes = 8 + 3 * 4;
constexpr std::size_t kModifiersRequestBytes = 8 + 4 * 4;
// XWayland compiles every keymap with xkbcomp before it applies it; a machine
// under load takes a while, one that needs longer has a problem to report.
constexpr std::chrono::seconds kXWaylandKeymapTimeout{10};
// An X window that does not answer a ping within this is hung: what it reads
// is beyond our help, and typing goes on. Under heavy load a window with a
// few hundred new characters to draw took more than 5 s, and read keys
// reassigned meanwhile wrongly.
constexpr std::chrono::seconds kXWindowTimeout{30};
// Time an X window that takes no pings is given to fetch a new keymap before
// the keymap may change again. It cannot be confirmed; 200 ms was enough for
// every window we measured on an idle machine (see docs/ARCHITECTURE.md).
constexpr std::chrono::milliseconds kXWindowMargin{200};
// A compositor that takes nothing for this long is not coming back.
constexpr std::chrono::milliseconds kStallTimeout{5000};
// Waits look at a stop request at least this often.
constexpr std::chrono::milliseconds kStopSlice{50};
// After a stop, how long the compositor is given to read what was sent.
constexpr std::chrono::milliseconds kSettleAfterStop{500};

template <typename T, void (*Destroy)(T *)>
struct Deleter {
    void operator()(T *p) const
    {
        if (p)
            Destroy(p);
    }
};

void destroySeat(wl_seat *seat) { wl_seat_destroy(seat); }
void destroyRegistry(wl_registry *registry) { wl_registry_destroy(registry); }
void destroyManager(zwp_virtual_keyboard_manager_v1 *m) { zwp_virtual_keyboard_manager_v1_destroy(m); }
void destroyVirtualKeyboard(zwp_virtual_keyboard_v1 *k) { zwp_virtual_keyboard_v1_destroy(k); }
void destroySeatKeyboard(wl_keyboard *k) { wl_keyboard_destroy(k); }

using DisplayPtr = std::unique_ptr<wl_display, Deleter<wl_display, wl_display_disconnect>>;
using RegistryPtr = std::unique_ptr<wl_registry, Deleter<wl_registry, destroyRegistry>>;
using SeatPtr = std::unique_ptr<wl_seat, Deleter<wl_seat, destroySeat>>;
using ManagerPtr = std::unique_ptr<zwp_virtual_keyboard_manager_v1, Deleter<zwp_virtual_keyboard_manager_v1, destroyManager>>;
using VirtualKeyboardPtr = std::unique_ptr<zwp_virtual_keyboard_v1, Deleter<zwp_virtual_keyboard_v1, destroyVirtualKeyboard>>;
using SeatKeyboardPtr = std::unique_ptr<wl_keyboard, Deleter<wl_keyboard, destroySeatKeyboard>>;

class UniqueFd {
public:
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

struct Globals {
    SeatPtr seat;
    ManagerPtr manager;
};

void onGlobal(void *data, wl_registry *registry, std::uint32_t name, const char *interface, std::uint32_t)
{
    auto *globals = static_cast<Globals *>(data);
    if (!globals)
        return;
    // The first seat: a session with several seats is rare, and the user's
    // keyboard is on the first one.
    if (!globals->seat && std::strcmp(interface, wl_seat_interface.name) == 0) {
        globals->seat.reset(static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1)));
    } else if (!globals->manager && std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        globals->manager.reset(static_cast<zwp_virtual_keyboard_manager_v1 *>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1)));
    }
}

void onGlobalRemove(void *, wl_registry *, std::uint32_t) {}

const wl_registry_listener kRegistryListener{onGlobal, onGlobalRemove};

QString describeDisplayError(wl_display *display)
{
    const int error = wl_display_get_error(display);
    if (error == EPROTO) {
        const wl_interface *interface = nullptr;
        std::uint32_t id = 0;
        const std::uint32_t code = wl_display_get_protocol_error(display, &interface, &id);
        return QStringLiteral("the Wayland compositor rejected the virtual keyboard (protocol error %1 on %2)")
            .arg(code)
            .arg(QString::fromLatin1(interface ? interface->name : "an unknown object"));
    }
    return QStringLiteral("the connection to the Wayland compositor was lost (%1)")
        .arg(QString::fromLocal8Bit(std::strerror(error ? error : EPIPE)));
}

// The locale the user reads and writes in, as the C library picks it.
std::string localeName()
{
    for (const char *var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *value = std::getenv(var);
        if (value && *value)
            return value;
    }
    return {};
}

class WaylandKeyboard final : public Keyboard {
public:
    WaylandKeyboard(DisplayPtr display, RegistryPtr registry, Globals globals,
                    std::unique_ptr<wayland::XWaylandView> xwayland)
        : m_display(std::move(display)), m_registry(std::move(registry)), m_seat(std::move(globals.seat)),
          m_manager(std::move(globals.manager)), m_xwayland(std::move(xwayland))
    {
        // Our windows are X windows: a key the compositor sends there after
        // the focus moved is eaten by our GUI and typed again, and so is one
        // XWayland dropped as the focus came to our window from a native one.
        if (m_xwayland) {
            const std::vector<std::uint32_t> silent{WaylandKeymap::controlKeycode(),
                                                    WaylandKeymap::silentKeycode()};
            watchStrayKeys(
                [this](std::uint32_t window, std::uint32_t serial) {
                    return m_xwayland && m_xwayland->postMarker(window, serial);
                },
                silent);
            m_xwayland->watchDroppedKeys(silent);
        }
    }

    // Creates the virtual keyboard and gives it the base keymap. The
    // keyboard lives as long as this object: the compositor and its clients
    // only take keys reliably from a keyboard they have already seen.
    void start()
    {
        m_keyboard.reset(zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(m_manager.get(), m_seat.get()));
        if (!m_keyboard)
            fail();
        // Scans are mostly printable ASCII, then the user's language: with
        // those in the first keymap, typing them needs no further upload.
        // ASCII sits where the US layout has it, so pages that read the
        // physical key see the usual one.
        m_keymap.preload(WaylandKeymap::usOrderedAscii());
        m_keymap.preload(WaylandKeymap::preparedCharacters(localeName()));
        uploadKeymap();
        roundtrip();
        // The seat's own keyboard tells us, through its keymap, whenever
        // another keyboard (the user's) has become the seat's keyboard.
        m_seatKeyboard.reset(wl_seat_get_keyboard(m_seat.get()));
        if (!m_seatKeyboard || wl_keyboard_add_listener(m_seatKeyboard.get(), &kSeatKeyboardListener, this) < 0)
            fail();
        roundtrip();
        takeSeatEarly();
    }

    QString name() const override { return QStringLiteral("wayland"); }

protected:
    void type(std::span<const core::KeyStroke> strokes) override
    {
        if (strokes.empty())
            return;
        if (wl_display_get_error(m_display.get()) != 0)
            fail();

        // More distinct characters than keys: type what fits, let it land,
        // wait until keys may be reused, go on with the rest. The order of
        // the strokes never changes.
        std::size_t done = 0;
        while (done < strokes.size()) {
            if (!proceed())
                return;
            (void)resumedAfterHold(); // the seat is read again below anyway
            bool changed = false;
            const std::size_t count = m_keymap.admit(strokes.subspan(done), Clock::now(), &changed);
            // Stays set until an upload is confirmed: keys must never be
            // typed against a keymap a receiver does not have.
            m_keymapPending = m_keymapPending || changed;
            // Brings in the seat's keymap events: is the seat still ours?
            roundtrip();
            // A keymap of ours that X windows may not have read yet: the
            // one uploaded now, or the first, uploaded at start-up.
            const bool switching = m_keymapPending || !m_seatOnOurs;
            const bool fresh = switching || m_uploadUnconfirmed;
            if (switching ? !switchKeymap() : (fresh && !confirmXWayland()))
                return;
            auto part = strokes.subspan(done, count);
            // Stopped: return once the compositor has read what was sent,
            // but no later than kSettleAfterStop, so that a busy compositor
            // cannot hold the stop up.
            const std::optional<std::size_t> typed = typeStrokes(part);
            if (!typed) {
                settleAfterStop();
                return;
            }
            part = part.first(*typed);
            // The grace period of a key counts from the moment the
            // compositor has its events, not from when it was planned.
            roundtrip();
            m_keymap.markUsed(part, Clock::now());
            // Before this returns or a key changes its character, XWayland
            // must have handed every key on: a keymap it applies later
            // (ours, or the user's keyboard taking the seat) would otherwise
            // overtake keys still in its input queue.
            syncXWayland();
            // The focus may have moved to our window under the last keys.
            const std::size_t strayed = recallStrayKeys(); // first: the marker
            part = part.first(part.size() - std::min(strayed + droppedKeys(), part.size()));
            if (fresh && !waitForXWindow())
                return;
            done += part.size();
            if (part.size() < count)
                continue; // held meanwhile: the seat and its keymap are read again
            if (done < strokes.size() && !sleepUntil(m_keymap.nextRecycle().value_or(Clock::now())))
                return;
        }
    }

private:
    // After the strays are counted (their marker seen): the keys XWayland
    // dropped meanwhile came before them.
    std::size_t droppedKeys() { return m_xwayland ? m_xwayland->takeDroppedKeys() : 0; }

    // Uploads the keymap with a new marker and, when another keyboard (the
    // user's) has the seat, takes it back with a key that types nothing: the
    // compositor then sends every client our keymap. Returns once the
    // receivers have it; false when a stop came first.
    //
    // Native Wayland clients get the keymap on the same connection as the
    // keys that follow it, so the compositor having it (a round trip) is
    // enough for them. XWayland applies it as it reads it, and its X windows
    // are told before any later key, so for them it is enough that XWayland
    // shows the new marker. A keymap XWayland fails to apply ends in an
    // error, never in wrong keys.
    bool switchKeymap()
    {
        m_keymap.nextGeneration();
        uploadKeymap();
        if (!m_seatOnOurs)
            tap(WaylandKeymap::silentKeycode());
        if (!flush())
            return false;
        roundtrip();
        // Compositors that do not report the switch get it every burst.
        m_seatOnOurs = true;
        return confirmXWayland();
    }

    // Waits until XWayland shows the marker of our latest upload; false when
    // a stop came first.
    bool confirmXWayland()
    {
        m_uploadUnconfirmed = false;
        if (!m_xwayland)
            return true;
        switch (m_xwayland->waitForKeysym(WaylandKeymap::markerKeycode(), m_keymap.markerKeysym(),
                                          Clock::now() + kXWaylandKeymapTimeout,
                                          [this] { return stopRequested(); })) {
        case wayland::XWaylandView::Outcome::Seen:
        case wayland::XWaylandView::Outcome::NoWindow: // not asked for
        case wayland::XWaylandView::Outcome::NoPing:
            return true;
        case wayland::XWaylandView::Outcome::Stopped:
            return false;
        case wayland::XWaylandView::Outcome::Lost:
            // XWayland has ended: no X window is left to type into.
            m_xwayland.reset();
            return true;
        case wayland::XWaylandView::Outcome::TimedOut:
            break;
        }
        throw core::RuntimeError(core::err::KeyboardFailed,
                           QStringLiteral("Keystrokes could not be typed: XWayland did not apply the keyboard map "
                                          "within %1 seconds, so its windows would have read wrong keys.")
                               .arg(kXWaylandKeymapTimeout.count()));
    }

    // Makes our keyboard the seat's now: the first scan then starts at once
    // instead of paying for the switch. XWayland compiles our keymap
    // meanwhile (a good part of a second under load); the first scan
    // confirms it then, usually at the first look, and start-up does not
    // wait for it. What does not work out here the first scan does again.
    void takeSeatEarly()
    {
        if (m_seatOnOurs)
            return;
        tap(WaylandKeymap::silentKeycode());
        if (!flush())
            return;
        roundtrip();
    }

    void syncXWayland()
    {
        if (m_xwayland && !m_xwayland->sync())
            m_xwayland.reset();
    }

    // After a keymap change: the focused X window has read the keys typed
    // with it, and so fetched the keymap, before anything may change it
    // again. False when a stop came first.
    bool waitForXWindow()
    {
        if (!m_xwayland)
            return true;
        const auto outcome = m_xwayland->waitForFocusedWindow(Clock::now() + kXWindowTimeout,
                                                              [this] { return stopRequested(); });
        switch (outcome) {
        case wayland::XWaylandView::Outcome::Seen:
        case wayland::XWaylandView::Outcome::NoWindow:
            return true;
        case wayland::XWaylandView::Outcome::TimedOut:
            std::fprintf(stderr, "ScnFerry: the focused X window answers no ping for %lld s; typing goes on\n",
                         static_cast<long long>(kXWindowTimeout.count()));
            return true;
        case wayland::XWaylandView::Outcome::NoPing:
            return sleepUntil(Clock::now() + kXWindowMargin);
        case wayland::XWaylandView::Outcome::Lost:
            m_xwayland.reset();
            return true;
        case wayland::XWaylandView::Outcome::Stopped:
            break;
        }
        return false;
    }

    static void onSeatKeymap(void *data, wl_keyboard *, std::uint32_t, std::int32_t fd, std::uint32_t size)
    {
        auto *self = static_cast<WaylandKeyboard *>(data);
        const UniqueFd owned(fd);
        void *map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) {
            self->m_seatOnOurs = false;
            return;
        }
        self->m_seatOnOurs = WaylandKeymap::isOwnKeymap(std::string_view(static_cast<const char *>(map), size));
        ::munmap(map, size);
    }
    static void onSeatEnter(void *, wl_keyboard *, std::uint32_t, wl_surface *, wl_array *) {}
    static void onSeatLeave(void *, wl_keyboard *, std::uint32_t, wl_surface *) {}
    static void onSeatKey(void *, wl_keyboard *, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
    static void onSeatModifiers(void *, wl_keyboard *, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                std::uint32_t)
    {
    }
    static void onSeatRepeatInfo(void *, wl_keyboard *, std::int32_t, std::int32_t) {}
    static constexpr wl_keyboard_listener kSeatKeyboardListener{onSeatKeymap, onSeatEnter,     onSeatLeave,
                                                                onSeatKey,    onSeatModifiers, onSeatRepeatInfo};

    [[noreturn]] void fail() const
    {
        const QString what = QStringLiteral("Keystrokes could not be typed: %1.").arg(describeDisplayError(m_display.get()));
        const int error = wl_display_get_error(m_display.get());
        if (error != 0 && error != EPROTO)
            throw DisplayLostError(core::err::KeyboardFailed, what);
        throw core::RuntimeError(core::err::KeyboardFailed, what);
    }

    void uploadKeymap()
    {
        const std::string text = m_keymap.text();
        const std::size_t size = text.size() + 1; // the reader expects the NUL
        UniqueFd fd(memfd_create("scnferry-keymap", MFD_CLOEXEC));
        if (fd.get() < 0)
            throw core::RuntimeError(core::err::KeyboardFailed,
                               QStringLiteral("Keystrokes could not be typed: no memory for the keymap (%1).")
                                   .arg(QString::fromLocal8Bit(std::strerror(errno))));
        std::size_t written = 0;
        while (written < size) {
            const ssize_t n = ::write(fd.get(), text.c_str() + written, size - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw core::RuntimeError(core::err::KeyboardFailed,
                                   QStringLiteral("Keystrokes could not be typed: the keymap could not be written (%1).")
                                       .arg(QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC))));
            written += static_cast<std::size_t>(n);
        }
        // libwayland duplicates the descriptor when it queues the request.
        zwp_virtual_keyboard_v1_keymap(m_keyboard.get(), WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd.get(),
                                       static_cast<std::uint32_t>(size));
        // A new keymap leaves the modifier state undefined until it is set.
        modifiers(0);
        m_keymapPending = false;
    }

    std::uint32_t nextTime()
    {
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch());
        const auto ms = static_cast<std::uint32_t>(now.count());
        // Strictly rising, even for many keys within one millisecond.
        m_time = std::max(ms, m_time + 1);
        return m_time;
    }

    void key(std::uint32_t keycode, bool pressed)
    {
        zwp_virtual_keyboard_v1_key(m_keyboard.get(), nextTime(), keycode - 8,
                                    pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        m_pendingBytes += kKeyRequestBytes;
    }

    void tap(std::uint32_t keycode)
    {
        key(keycode, true);
        key(keycode, false);
    }

    void modifiers(std::uint32_t depressed)
    {
        zwp_virtual_keyboard_v1_modifiers(m_keyboard.get(), depressed, 0, 0, 0);
        m_pendingBytes += kModifiersRequestBytes;
    }

    // Types the strokes in order; false when a stop came first. Every
    // stroke goes out whole (press and release, Control around the key),
    // so stopping between strokes leaves nothing pressed.
    std::optional<std::size_t> typeStrokes(std::span<const core::KeyStroke> strokes)
    {
        // A level's modifiers stay set over a run of characters on that
        // level and are cleared before anything else is typed, before a
        // wait and at the end: nothing else is ever typed with them.
        std::uint32_t held = 0;
        const auto hold = [&](std::uint32_t mods) {
            if (mods != held)
                modifiers(mods);
            held = mods;
        };
        const auto finish = [&] {
            hold(0);
            return flush();
        };
        std::size_t sinceFlush = 0;
        std::size_t typed = 0;
        for (const core::KeyStroke &stroke : strokes) {
            if (typed % kKeysPerFocusCheck == 0) {
                // Everything before has been handled by the compositor and
                // XWayland: keys in flight are this batch at most.
                if (typed > 0 && !settle(finish))
                    return std::nullopt;
                if (!proceedBatch(m_focusView)) {
                    finish();
                    return std::nullopt;
                }
                if (resumedAfterHold()) {
                    // What reached our window instead is typed again.
                    const std::size_t eaten = takeStrayKeys(); // first: the marker
                    const std::size_t strayed = std::min(eaten + droppedKeys(), typed);
                    return finish() ? std::optional<std::size_t>(typed - strayed) : std::nullopt;
                }
            }
            if (stopRequested()) {
                finish();
                return std::nullopt;
            }
            const WaylandKeymap::Key k = stroke.kind == core::KeyStroke::Kind::Named
                                             ? WaylandKeymap::Key{WaylandKeymap::namedKeycode(stroke.key), 0}
                                             : *m_keymap.keyFor(stroke.ch);
            const std::size_t events = stroke.kind == core::KeyStroke::Kind::Ctrl ? 6 : 2 + (k.modifiers != held);
            const auto wait = m_pacer.take(events, Clock::now());
            if (wait > Clock::duration::zero()) {
                sinceFlush = 0;
                if (!finish() || !sleepUntil(Clock::now() + wait))
                    return std::nullopt;
            }
            switch (stroke.kind) {
            case core::KeyStroke::Kind::Named:
            case core::KeyStroke::Kind::Char:
                hold(k.modifiers);
                tap(k.keycode);
                break;
            case core::KeyStroke::Kind::Ctrl:
                // Compositors take the modifier state from the modifiers
                // request, not from the key; the key is for clients that
                // watch it.
                hold(0);
                key(WaylandKeymap::controlKeycode(), true);
                modifiers(WaylandKeymap::kControlMask | k.modifiers);
                tap(k.keycode);
                key(WaylandKeymap::controlKeycode(), false);
                modifiers(0);
                break;
            }
            ++typed;
            if (++sinceFlush >= kFlushChars || m_pendingBytes >= kFlushBytes) {
                if (!flush())
                    return std::nullopt;
                sinceFlush = 0;
            }
        }
        if (!finish())
            return std::nullopt;
        return typed;
    }

    // The keys sent so far have reached their windows as far as we can
    // tell: the compositor has routed them, XWayland has handed them on.
    template <typename Finish>
    bool settle(const Finish &finish)
    {
        if (!finish())
            return false;
        roundtrip();
        syncXWayland();
        return true;
    }

    // Our windows are X windows (the program runs through XWayland): the
    // X focus is the one that says a key would reach one of them.
    FocusOwner xFocus()
    {
        if (!m_xwayland)
            return FocusOwner::Elsewhere;
        const FocusOwner owner = m_xwayland->focusOwner();
        if (m_xwayland->lost())
            m_xwayland.reset();
        return owner;
    }

    // Reads and dispatches whatever the compositor sent, without blocking.
    void readEvents()
    {
        wl_display *display = m_display.get();
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0)
                fail();
        }
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
            fail();
    }

    // Sends everything queued. When the socket is full, waits until the
    // compositor has read some: queueing more would overflow libwayland's
    // buffer, which ends the connection. False when a stop came first; what
    // is still queued then goes nowhere (whole strokes only: the compositor
    // releases any key of ours when the keyboard goes).
    bool flush()
    {
        wl_display *display = m_display.get();
        auto stall = Clock::now() + kStallTimeout;
        for (;;) {
            if (wl_display_flush(display) >= 0) {
                m_pendingBytes = 0;
                return true;
            }
            if (errno != EAGAIN)
                fail();
            if (stopRequested())
                return false;
            if (Clock::now() >= stall)
                throw core::RuntimeError(core::err::KeyboardFailed,
                                   QStringLiteral("Keystrokes could not be typed: the Wayland compositor stopped taking them."));
            pollfd pfd{wl_display_get_fd(display), POLLOUT | POLLIN, 0};
            const int ready = ::poll(&pfd, 1, static_cast<int>(kStopSlice.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)))
                fail();
            if (pfd.revents & POLLOUT)
                stall = Clock::now() + kStallTimeout;
            if (pfd.revents & POLLIN)
                readEvents();
        }
    }

    // A key the user types right after a stop must not be overtaken by ours:
    // the compositor reads its clients in any order, so whatever it has not
    // read from our socket yet could land after the user's key. Sends what
    // is queued and waits for a sync to come back, up to kSettleAfterStop.
    void settleAfterStop()
    {
        wl_display *display = m_display.get();
        bool done = false;
        static constexpr wl_callback_listener kListener{
            [](void *data, wl_callback *callback, std::uint32_t) {
                *static_cast<bool *>(data) = true;
                wl_callback_destroy(callback);
            }};
        wl_callback *callback = wl_display_sync(display);
        if (!callback || wl_callback_add_listener(callback, &kListener, &done) < 0)
            return;
        const auto deadline = Clock::now() + kSettleAfterStop;
        while (!done) {
            const bool flushed = wl_display_flush(display) >= 0;
            if (!flushed && errno != EAGAIN)
                return;
            const auto now = Clock::now();
            if (now >= deadline)
                break;
            pollfd pfd{wl_display_get_fd(display), static_cast<short>(POLLIN | (flushed ? 0 : POLLOUT)), 0};
            const int ms = static_cast<int>(
                std::max<long>(1, std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count()));
            const int ready = ::poll(&pfd, 1, ms);
            if (ready < 0 && errno != EINTR)
                return;
            if (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))
                return;
            if (pfd.revents & POLLIN)
                readEvents();
        }
        if (!done) // gone with the connection; the listener must not fire later
            wl_proxy_set_user_data(reinterpret_cast<wl_proxy *>(callback), &m_settleLate);
        m_pendingBytes = 0;
    }

    void roundtrip()
    {
        if (wl_display_roundtrip(m_display.get()) < 0)
            fail();
        m_pendingBytes = 0;
    }

    // Declared in the order of creation: destroyed in reverse.
    DisplayPtr m_display;
    RegistryPtr m_registry;
    SeatPtr m_seat;
    ManagerPtr m_manager;
    VirtualKeyboardPtr m_keyboard;
    SeatKeyboardPtr m_seatKeyboard;
    std::unique_ptr<wayland::XWaylandView> m_xwayland; // null without XWayland
    WaylandKeymap m_keymap;
    wayland::EventPacer m_pacer;
    const FocusView m_focusView{[this] { return xFocus(); }};
    bool m_keymapPending = false;
    bool m_settleLate = false; // a settle sync that came back after its deadline
    bool m_uploadUnconfirmed = true; // XWayland not yet seen with our latest upload
    bool m_seatOnOurs = false;
    std::uint32_t m_time = 0;
    std::size_t m_pendingBytes = 0;
};

} // namespace

std::unique_ptr<Keyboard> createWaylandKeyboard(QString *whyNot)
{
    const auto refuse = [whyNot](const QString &reason) -> std::unique_ptr<Keyboard> {
        if (whyNot)
            *whyNot = reason;
        return nullptr;
    };

    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return refuse(QStringLiteral("WAYLAND_DISPLAY is not set: this is not a Wayland session"));

    DisplayPtr display(wl_display_connect(nullptr));
    if (!display)
        return refuse(QStringLiteral("cannot connect to the Wayland display %1 (%2)")
                          .arg(qEnvironmentVariable("WAYLAND_DISPLAY"), QString::fromLocal8Bit(std::strerror(errno))));

    Globals globals;
    RegistryPtr registry(wl_display_get_registry(display.get()));
    if (!registry || wl_registry_add_listener(registry.get(), &kRegistryListener, &globals) < 0)
        return refuse(describeDisplayError(display.get()));
    if (wl_display_roundtrip(display.get()) < 0)
        return refuse(describeDisplayError(display.get()));
    // The listener has done its work; later globals are of no interest.
    wl_proxy_set_user_data(reinterpret_cast<wl_proxy *>(registry.get()), nullptr);
    if (!globals.manager)
        return refuse(QStringLiteral("the Wayland compositor offers no virtual keyboard (zwp_virtual_keyboard_v1); "
                                     "GNOME and KDE do not, wlroots compositors such as sway do"));
    if (!globals.seat)
        return refuse(QStringLiteral("the Wayland compositor has no seat to type on"));

    // X windows behind XWayland read our keys too; what XWayland applied is
    // learnt from XWayland itself.
    std::unique_ptr<wayland::XWaylandView> xwayland;
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
        QString why;
        xwayland = wayland::XWaylandView::open(&why);
        if (!xwayland)
            std::fprintf(stderr,
                         "ScnFerry: %s: typing into X windows right after a keyboard map change "
                         "cannot be confirmed\n",
                         why.toLocal8Bit().constData());
    }
    auto keyboard = std::make_unique<WaylandKeyboard>(std::move(display), std::move(registry), std::move(globals),
                                                      std::move(xwayland));
    try {
        keyboard->start();
    } catch (const core::RuntimeError &e) {
        return refuse(qtext(e.description()));
    }
    return keyboard;
}

} // namespace platform
