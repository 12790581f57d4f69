// SPDX-License-Identifier: MIT
#include "platform/keyboard/keyboard.h"

#include "core/error.h"
#include "platform/keyboard/remote/keyboard_remote.h"
#include "platform/keyboard/uinput/keyboard_uinput.h"
#include "platform/keyboard/wayland/keyboard_wayland.h"
#include "platform/keyboard/x11/keyboard_x11.h"

#include <QStringList>

#include <cstdio>
#include <optional>
#include <span>

namespace platform {

namespace {

void warn(const QString &text)
{
    std::fprintf(stderr, "ScnFerry: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Stands in when no backend can reach the session's windows: every send
// fails with what is missing and how to fix it, so the first scan says so.
class UnavailableKeyboard final : public Keyboard {
public:
    explicit UnavailableKeyboard(QString reason) : m_reason(std::move(reason)) {}
    QString name() const override { return QStringLiteral("none"); }

protected:
    void type(std::span<const core::KeyStroke> strokes) override
    {
        // An empty send succeeds; only a scan that has keys reports the reason.
        if (!strokes.empty())
            throw core::RuntimeError(core::err::KeyboardFailed, m_reason);
    }

private:
    QString m_reason;
};

using Factory = std::unique_ptr<Keyboard> (*)(QString *);

struct Backend {
    const char *name;
    Factory create;
    const char *route; // for the start-up line
};

// This order only serves lookups. The order tried comes from the session's route lists.
constexpr Backend Backends[] = {
    {"wayland", &createWaylandKeyboard, "the Wayland virtual keyboard"},
    {"remote", &createRemoteKeyboard, "the desktop's remote input"},
    {"x11", &createX11Keyboard, "XTest"},
    {"uinput", &createUinputKeyboard, "uinput"},
};

const char *routeName(const char *name)
{
    for (const Backend &b : Backends)
        if (qstrcmp(b.name, name) == 0)
            return b.route;
    // An unknown name is given back as its own route.
    return name;
}

std::unique_ptr<Keyboard> tryBackend(const char *name, QStringList &reasons)
{
    // Each factory that fails adds "name: why" to reasons, so the list tells why each route was
    // passed over. A name that matches no backend adds nothing and yields null.
    for (const Backend &b : Backends) {
        if (qstrcmp(b.name, name) != 0)
            continue;
        QString why;
        if (auto kb = b.create(&why))
            return kb;
        reasons << QStringLiteral("%1: %2").arg(QLatin1String(name), why);
    }
    return nullptr;
}

// The routes of each kind of session, best first: the first one that works
// is taken. A Wayland session without the virtual keyboard protocol (GNOME,
// KDE) types through the desktop's remote input before uinput, which needs
// a udev rule, and before XTest, which reaches XWayland windows only.
constexpr const char *WaylandRoutes[] = {"wayland", "remote", "uinput", "x11"};
constexpr const char *X11Routes[] = {"x11", "uinput"};
constexpr const char *ConsoleRoutes[] = {"uinput"};

std::span<const char *const> routesOfThisSession()
{
    // WAYLAND_DISPLAY is checked first, because a Wayland session with XWayland sets DISPLAY as
    // well.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return WaylandRoutes;
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        return X11Routes;
    return ConsoleRoutes;
}

} // namespace

UntypableError::UntypableError(QString characters, QString layout, QString remedy)
    : core::RuntimeError(core::err::Untypable,
                   [&] {
                       QStringList named;
                       for (const char32_t c : characters.toUcs4())
                           named << QStringLiteral("\u201c%1\u201d (U+%2)")
                                        .arg(QString::fromUcs4(&c, 1),
                                             QString::number(static_cast<uint>(c), 16)
                                                 .toUpper()
                                                 .rightJustified(4, QLatin1Char('0')));
                       return QStringLiteral("A scan was not typed: the keyboard layout \"%1\" has "
                                             "no key for %2. %3")
                           .arg(layout, named.join(QStringLiteral(", ")), remedy);
                   }()),
      m_characters(std::move(characters)), m_layout(std::move(layout))
{
}

void Keyboard::requestStop()
{
    {
        // The flag is set under the mutex, so a waiter that has just tested its predicate cannot
        // miss the notify and sleep through the stop.
        std::lock_guard lock(m_mutex);
        m_stop.store(true, std::memory_order_release);
    }
    m_wake.notify_all();
}

void Keyboard::setHeld(bool held)
{
    // A hold that lifts as the focus leaves our window: what the display
    // server shows next may still be the hand-over.
    noteOurs();
    {
        std::lock_guard lock(m_mutex);
        m_held.store(held, std::memory_order_release);
    }
    m_wake.notify_all();
}

bool Keyboard::proceed(const std::function<void()> &beforeWait)
{
    // Without a hold, the lock is skipped: go on unless a stop was requested.
    if (!m_held.load(std::memory_order_acquire))
        return !stopRequested();
    if (beforeWait)
        beforeWait();
    // Lets resumedAfterHold() tell the backend that what it worked out for the burst may be stale.
    m_resumed = true;
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [this] { return stopRequested() || !m_held.load(std::memory_order_acquire); });
    // The focus counts as ours from the moment the hold lifts, so proceedBatch() waits out the
    // settle time.
    noteOurs();
    return !stopRequested();
}

bool Keyboard::proceedBatch(const FocusView &focus)
{
    // Posted at the first sign of a wait: whatever of ours reached our
    // windows is in front of it.
    std::optional<std::uint32_t> marker;
    // The marker is posted at most once per call, at the first wait, so every key sent before the
    // wait lies ahead of it.
    const auto markOnce = [&] {
        if (m_stray && !marker)
            marker = m_stray->post();
    };
    for (;;) {
        if (!proceed([&] {
                markOnce();
                focus.release();
            }))
            return false;
        const FocusOwner owner = focus.owner();
        if (owner == FocusOwner::Ours)
            noteOurs();
        const Clock::rep oursAt = m_oursAt.load(std::memory_order_acquire);
        // A focus that belongs to no program, soon after ours, still counts as ours. For example,
        // ours at 0 ms and Nowhere at 400 ms is within 1000 ms, so the wait goes on; at 1200 ms
        // typing resumes. min means never ours, so there is no settling.
        const bool settling = owner == FocusOwner::Nowhere && oursAt != std::numeric_limits<Clock::rep>::min()
                              && Clock::now().time_since_epoch() - Clock::duration(oursAt) < FocusSettleTime;
        // Elsewhere, or Nowhere after the settle time, ends the loop with focus still holding what
        // owner() took.
        if (owner != FocusOwner::Ours && !settling)
            break;
        markOnce();
        focus.release();
        m_resumed = true;
        // Woken early by a stop; the focus itself has to be asked again.
        std::unique_lock lock(m_mutex);
        // Waits FocusRecheck (20 ms) between asks, but returns false as soon as a stop comes.
        if (m_wake.wait_for(lock, FocusRecheck, [this] { return stopRequested(); }))
            return false;
    }
    // Only a call that waited posted a marker. The count of eaten keys is kept for
    // takeStrayKeys().
    if (marker)
        m_strayBack = waitForMarker(*marker);
    // Runs on every pass that goes on, whether it waited or not.
    if (m_stray)
        m_stray->expect();
    return !stopRequested();
}

void Keyboard::watchStrayKeys(StrayKeys::PostMarker post, std::vector<std::uint32_t> silentKeycodes)
{
    m_stray = std::make_unique<StrayKeys>(std::move(post), std::move(silentKeycodes));
}

std::size_t Keyboard::recallStrayKeys()
{
    if (!m_stray)
        return 0;
    const auto marker = m_stray->post();
    // If no marker was posted, there is nothing to wait for, so the result is 0.
    return marker ? waitForMarker(*marker) : 0;
}

std::size_t Keyboard::waitForMarker(std::uint32_t serial)
{
    // No value means the deadline of StrayMarkerTimeout (3000 ms) passed or a stop came. Only the
    // timeout is warned about, and 0 eaten keys is assumed.
    const auto eaten = m_stray->eatenBefore(serial, Clock::now() + StrayMarkerTimeout, [this] { return stopRequested(); });
    if (!eaten && !stopRequested())
        warn(QStringLiteral("the window did not confirm within %1 ms that no key of a scan reached it; typing goes on")
                 .arg(StrayMarkerTimeout.count()));
    return eaten.value_or(0);
}

bool Keyboard::sleepUntil(Clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    // wait_until gives the predicate's value, true on a stop; negating it makes true mean the
    // deadline passed undisturbed.
    return !m_wake.wait_until(lock, deadline, [this] { return stopRequested(); });
}

void prepareKeyboardThread()
{
    initXlibThreads();
}

QStringList keyboardRoutes()
{
    // A forced route is returned alone and unchecked, even when no backend has that name.
    const QByteArray forced = qgetenv("SCNFERRY_KEYBOARD");
    if (!forced.isEmpty())
        return {QString::fromLocal8Bit(forced)};
    QStringList routes;
    for (const char *route : routesOfThisSession())
        routes << QLatin1String(route);
    return routes;
}

std::unique_ptr<Keyboard> createKeyboard()
{
    QStringList reasons;
    const QByteArray forced = qgetenv("SCNFERRY_KEYBOARD");
    if (!forced.isEmpty()) {
        if (auto kb = tryBackend(forced.constData(), reasons))
            return kb;
        // A forced name that matches no backend leaves reasons empty, so the message lists the
        // valid names instead.
        if (reasons.isEmpty())
            reasons << QStringLiteral("SCNFERRY_KEYBOARD=%1 is not one of wayland, remote, x11, "
                                      "uinput")
                           .arg(QString::fromLocal8Bit(forced));
    } else {
        for (const char *route : routesOfThisSession()) {
            auto kb = tryBackend(route, reasons);
            if (!kb)
                continue;
            // Said once, and only when a better route was not available: the
            // user learns what is used and what would have been preferred.
            if (qstrcmp(route, "x11") == 0 && !reasons.isEmpty() &&
                !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
                warn(QStringLiteral("typing through XWayland: native Wayland windows will not "
                                    "receive the scans (%1)")
                         .arg(reasons.join(QStringLiteral("; "))));
            else if (!reasons.isEmpty())
                warn(QStringLiteral("typing through %1 (SCNFERRY_KEYBOARD=%2); not through %3")
                         .arg(QLatin1String(routeName(route)), QLatin1String(route),
                              reasons.join(QStringLiteral("; "))));
            return kb;
        }
    }
    const QString reason = QStringLiteral("no way to type the scans: ") +
                           reasons.join(QStringLiteral("; "));
    warn(reason);
    return std::make_unique<UnavailableKeyboard>(reason);
}

} // namespace platform
