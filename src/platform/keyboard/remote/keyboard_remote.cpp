// SPDX-License-Identifier: MIT
#include "platform/keyboard/remote/keyboard_remote.h"

#include "platform/keyboard/remote/gnome_input_source.h"

#include "core/error.h"
#include "platform/keyboard/keyboard.h"
#include "platform/keyboard/remote/remote_keys.h"
#include "platform/keyboard/remote/remote_session.h"
#include "platform/keyboard/remote/seat_keymap.h"
#include "platform/keyboard/x11/x11_focus.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace platform {

namespace {

using namespace remote;

// Through the portal, every so many characters a Wayland round trip: the
// compositor has then read its clients, the portal's own connection among
// them, so a loaded compositor slows typing down instead of letting a
// backlog build up (the KDE portal's connection to KWin dies of a full
// buffer). Mutter answers each key itself, after taking it.
constexpr std::size_t RoundTripEvery = 16;
// How long the seat may take to show a key of a new session.
constexpr int WarmUpTimeoutMs = 2000;

const QString Remedy = QStringLiteral(
    "Switch to a keyboard layout that has them, or use an X11 session, where ScnFerry types any "
    "character.");

struct Connection {
    std::unique_ptr<SeatKeymap> keymap;
    std::unique_ptr<RemoteSession> session;
};

// A new session loses its first keys until the seat has taken the new
// device: Caps Lock is toggled and toggled back, each time until the
// service reports the seat's new state. Without that report (the portal)
// the session is taken as it is.
bool warmUp(RemoteSession &session, QString *whyNot)
{
    if (!session.capsLock())
        return true;
    for (int i = 0; i < 2; ++i) {
        if (!session.toggleCapsLock(WarmUpTimeoutMs)) {
            *whyNot = QStringLiteral("%1 did not take a key within %2 ms")
                          .arg(session.describe())
                          .arg(WarmUpTimeoutMs);
            return false;
        }
    }
    return true;
}

// KWin says which layout is active (org.kde.keyboard); nullopt elsewhere.
// Asked before every burst: a wl_keyboard hears of a switch only while it
// has the focus, which ScnFerry's never has while it types.
std::optional<std::uint32_t> kdeActiveLayout(RemoteSession &session)
{
    const QDBusMessage reply = session.m_bus.call(
        QDBusMessage::createMethodCall(QStringLiteral("org.kde.keyboard"), QStringLiteral("/Layouts"),
                                       QStringLiteral("org.kde.KeyboardLayouts"),
                                       QStringLiteral("getLayout")),
        QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply.arguments().first().toUInt();
}

// The group the desktop says is active: KWin tells it on D-Bus, GNOME in
// its settings (the current input source, found in the seat's keymap by
// its name). nullopt where neither does.
std::optional<std::uint32_t> desktopActiveGroup(RemoteSession &session, const SeatKeymap &keymap)
{
    if (const auto kde = kdeActiveLayout(session))
        return kde;
    if (const auto layout = gnomeCurrentLayout())
        return groupOfLayout(keymap.groupNames(), *layout);
    return std::nullopt;
}

std::optional<Connection> connectRemote(QString *whyNot)
{
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        *whyNot = QStringLiteral("not a Wayland session");
        return std::nullopt;
    }
    Connection c;
    QString mutterWhy;
    QString portalWhy;
    c.session = startMutterSession(&mutterWhy);
    if (!c.session)
        c.session = startPortalSession(&portalWhy);
    if (!c.session) {
        *whyNot = mutterWhy == portalWhy
                      ? mutterWhy
                      : QStringLiteral("%1; the portal: %2").arg(mutterWhy, portalWhy);
        return std::nullopt;
    }
    if (!warmUp(*c.session, whyNot))
        return std::nullopt;
    // After the session: a seat without a keyboard (a headless or remote
    // machine) gets one with the session's device.
    c.keymap = SeatKeymap::connect(whyNot);
    if (!c.keymap)
        return std::nullopt;
    if (const auto group = desktopActiveGroup(*c.session, *c.keymap))
        c.keymap->useGroup(*group);
    return c;
}

class RemoteKeyboard final : public Keyboard {
public:
    RemoteKeyboard(Connection c, bool followsDesktop)
        : m_c(std::move(c)), m_followsDesktop(followsDesktop), m_gate(std::in_place, m_c.session->pace().rate),
          m_focus(x11::FocusWatch::open())
    {
    }

    QString name() const override { return QStringLiteral("remote"); }
    bool needsWholeScans() const override { return true; }

protected:
    void type(std::span<const core::KeyStroke> strokes) override
    {
        if (strokes.empty() || stopRequested())
            return;
        // A lost session is started again at the next scan; only a second
        // failure in a row ends receiving.
        try {
            typeConnected(strokes);
            m_failuresInRow = 0;
        } catch (const UntypableError &) {
            m_failuresInRow = 0;
            throw;
        } catch (const core::RuntimeError &e) {
            // The session may be gone without the desktop saying so (mutter
            // closed it): the next scan starts a new one.
            m_c.session.reset();
            if (m_failuresInRow++ > 0)
                throw;
            throw ScanSkippedError(e.number(),
                                   qtext(e.description()) +
                                       QStringLiteral(" ScnFerry starts a new session at the "
                                                      "next scan."));
        }
    }

private:
    void typeConnected(std::span<const core::KeyStroke> strokes)
    {
        ensureConnected();
        if (m_followsDesktop) {
            if (const auto group = desktopActiveGroup(*m_c.session, *m_c.keymap))
                m_c.keymap->useGroup(*group);
        }
        KeyPlan plan = planKeyEvents(strokes, m_c.keymap->layout());
        // The other scans of the burst are typed first, in order; the
        // refused ones are reported after them.
        QString missing = plan.missing;
        const auto refuse = [&] {
            if (!missing.isEmpty())
                throw UntypableError(missing, m_c.keymap->layout().name(), Remedy);
        };
        if (plan.events.empty()) {
            refuse();
            return;
        }

        RemoteSession &session = *m_c.session;
        // Letters are pressed on the level Caps Lock off gives them.
        bool capsWasOn = false;
        const auto capsOff = [&] {
            if (!session.capsLock().value_or(false))
                return;
            if (!session.toggleCapsLock(WarmUpTimeoutMs))
                fail(QStringLiteral("Caps Lock could not be switched off"));
            capsWasOn = true;
        };
        capsOff();

        const auto isModifier = [&](std::uint16_t code) {
            const std::uint16_t modifiers[] = {m_c.keymap->layout().shiftCode(),
                                               m_c.keymap->layout().altGrCode(), KEY_LEFTCTRL};
            return std::find(std::begin(modifiers), std::end(modifiers), code) != std::end(modifiers);
        };
        std::size_t taps = 0;
        std::size_t batch = 0;
        const RemoteSession::Pace pace = session.pace();
        std::vector<std::uint16_t> down;
        const auto releaseDown = [&] {
            for (auto it = down.rbegin(); it != down.rend(); ++it)
                session.send({*it, false});
            down.clear();
        };
        // Nothing stays pressed while typing waits: the user may be typing
        // in our window meanwhile.
        const FocusView focus{m_focusView.owner, releaseDown};
        bool stopped = false;
        bool lost = false;
        std::size_t from = 0; // the strokes before it are typed
        for (bool replan = true; replan;) {
            replan = false;
            std::size_t press = 0;
            for (const KeyEvent &e : plan.events) {
                // Typing stops or waits only before a character's key.
                if (e.pressed && !isModifier(e.code)) {
                    // Keys go in batches with the waits between them, never
                    // between a key's press and release: the compositor writes a
                    // batch to the window at once, and every write it makes takes
                    // room in the window's socket whatever its size.
                    if (batch >= pace.batch) {
                        const auto wait = m_gate->admit(Clock::now(), batch);
                        batch = 0;
                        if (wait.count() > 0)
                            sleepUntil(Clock::now() + wait); // a stop is seen just below
                    }
                    // The hold check: before every RoundTripEvery keys, where the
                    // X server (XWayland, which shows our windows) has the focus.
                    const bool batchStart = taps % RoundTripEvery == 0;
                    if (!(batchStart ? proceedBatch(focus) : proceed(releaseDown))) {
                        stopped = true;
                        break;
                    }
                    if (resumedAfterHold()) {
                        // The user may have switched the layout or Caps Lock
                        // meanwhile: the rest is planned again.
                        replan = true;
                        break;
                    }
                    ++taps;
                    ++press;
                    if (session.answersEarly() && taps % RoundTripEvery == 0 &&
                        !m_c.keymap->refresh()) {
                        lost = true;
                        break;
                    }
                }
                batch += isModifier(e.code) ? 2 : 1;
                if (e.pressed)
                    down.push_back(e.code);
                else
                    std::erase(down, e.code);
                session.send(e);
            }
            if (!replan)
                break;
            releaseDown();
            from += plan.strokeOfPress[press];
            if (!m_c.keymap->refresh()) {
                lost = true;
                break;
            }
            if (m_followsDesktop) {
                if (const auto group = desktopActiveGroup(session, *m_c.keymap))
                    m_c.keymap->useGroup(*group);
            }
            capsOff();
            plan = planKeyEvents(strokes.subspan(from), m_c.keymap->layout());
            for (const char32_t c : plan.missing.toUcs4()) {
                const QString one = QString::fromUcs4(&c, 1);
                if (!missing.contains(one))
                    missing += one;
            }
        }
        releaseDown();
        m_gate->admit(Clock::now(), batch);
        QString why;
        const bool delivered = session.settle(&why);
        if (capsWasOn)
            session.toggleCapsLock(WarmUpTimeoutMs);
        if (!delivered)
            fail(QStringLiteral("%1 refused a key: %2").arg(session.describe(), why));
        // The portal answers for keys its backend never gets: a backend
        // that went away while typing is only seen afterwards.
        if (lost || (session.answersEarly() && !session.alive()))
            fail(QStringLiteral("the session ended while a scan was typed; part of it may be "
                                "missing. Check the last scan."));
        if (!stopped)
            refuse();
    }

    [[noreturn]] void fail(const QString &why)
    {
        throw core::RuntimeError(core::err::KeyboardFailed,
                           QStringLiteral("Keys could not be typed through %1: %2")
                               .arg(m_c.session ? m_c.session->describe()
                                                : QStringLiteral("remote input"),
                                    why));
    }

    // A session lost since the last burst (the compositor restarted, the
    // bus went away) is started again once per burst; when that fails the
    // burst fails and the next one tries again.
    void ensureConnected()
    {
        if (m_c.session && m_c.keymap->poll() && m_c.session->alive())
            return;
        m_c.session.reset();
        QString why;
        std::optional<Connection> fresh = connectRemote(&why);
        if (!fresh) {
            throw core::RuntimeError(
                core::err::KeyboardFailed,
                QStringLiteral("The desktop's remote input session ended and could not be started "
                               "again (%1); the scan was not typed.")
                    .arg(why));
        }
        m_c = std::move(*fresh);
        m_gate.emplace(m_c.session->pace().rate);
    }

    Connection m_c;
    bool m_followsDesktop = false;
    int m_failuresInRow = 0;
    // Across bursts: what the receiving window may not have read yet.
    std::optional<uinput::PaceGate> m_gate;
    // Our windows are X windows (through XWayland); without it, nothing of
    // ours can have the focus.
    std::unique_ptr<x11::FocusWatch> m_focus;
    const FocusView m_focusView{[this] { return m_focus ? m_focus->owner() : FocusOwner::Elsewhere; }};
};

} // namespace

std::unique_ptr<Keyboard> createRemoteKeyboard(QString *whyNot)
{
    std::optional<Connection> c = connectRemote(whyNot);
    if (!c)
        return nullptr;
    // The seat tells its group only to the focused window: where the
    // desktop does not tell it either, the first group stands, which a user
    // of several layouts must know.
    const bool followsDesktop = desktopActiveGroup(*c->session, *c->keymap).has_value();
    std::fprintf(stderr, "ScnFerry: typing with the keyboard layout \"%s\" of the desktop%s\n",
                 qPrintable(c->keymap->layout().name()),
                 followsDesktop           ? " (following the desktop's layout switches)"
                 : c->keymap->groups() > 1 ? " (its first layout: switching layouts is not followed)"
                                           : "");
    std::fflush(stderr);
    return std::make_unique<RemoteKeyboard>(std::move(*c), followsDesktop);
}

} // namespace platform
