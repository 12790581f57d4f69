// SPDX-License-Identifier: MIT
#include "platform/keyboard/remote/keyboard_remote.h"

#include "platform/keyboard/remote/gnome_input_source.h"

#include "core/error.h"
#include "platform/keyboard/keyboard.h"
#include "platform/keyboard/remote/remote_keys.h"
#include "platform/keyboard/remote/remote_session.h"
#include "platform/keyboard/remote/paste_clipboard.h"
#include "platform/keyboard/remote/seat_keymap.h"
#include "platform/keyboard/wayland/xwayland_view.h"
#include "platform/keyboard/x11/x11_focus.h"

#include <QTimer>

#include <linux/input-event-codes.h>

#include <algorithm>
#include <cstdio>
#include <utility>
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
// How long the window may take to ask for the pasted text after the paste
// key, and how long reading the user's clipboard may take.
constexpr std::chrono::seconds PasteTimeout{5};
// The user's clipboard is put back this long after the last paste: a window
// reads a paste after it asked for it, and one whose clipboard is replaced
// meanwhile drops what it was reading (GTK does; seen under load).
constexpr std::chrono::milliseconds RestoreAfter{1000};

const QString Remedy = QStringLiteral(
    "Switch to a keyboard layout that has them, or use an X11 session, where ScnFerry types any "
    "character.");
const QString PasteOff = QStringLiteral(
    " Pasting them is turned off (SCNFERRY_PASTE=off); without that, ScnFerry pastes them on "
    "GNOME and KDE.");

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

bool onKde()
{
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP")
        .split(QLatin1Char(':'))
        .contains(QLatin1String("KDE"), Qt::CaseInsensitive);
}

// SCNFERRY_PASTE=off: characters no key has refuse the scan instead.
bool pasteWanted()
{
    return qEnvironmentVariable("SCNFERRY_PASTE").compare(QLatin1String("off"), Qt::CaseInsensitive) != 0;
}

std::optional<Connection> connectRemote(QString *whyNot, bool paste)
{
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        *whyNot = QStringLiteral("not a Wayland session");
        return std::nullopt;
    }
    Connection c;
    QString mutterWhy;
    QString kwinWhy;
    QString portalWhy;
    c.session = startMutterSession(&mutterWhy, paste);
    if (!c.session)
        c.session = startFakeInputSession(&kwinWhy, paste);
    if (!c.session) {
        c.session = startPortalSession(&portalWhy, paste);
        // On KDE the portal is the slower way round: say how to get the
        // direct one (once; a session started again is quiet).
        static bool told = false;
        if (c.session && !told && onKde()) {
            told = true;
            std::fprintf(stderr, "ScnFerry: typing through the remote desktop portal: %s\n",
                         qPrintable(kwinWhy));
            std::fflush(stderr);
        }
    }
    if (!c.session) {
        *whyNot = mutterWhy == portalWhy
                      ? mutterWhy
                      : QStringLiteral("%1; KWin: %2; the portal: %3")
                            .arg(mutterWhy, kwinWhy, portalWhy);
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
    RemoteKeyboard(Connection c, bool followsDesktop, bool paste)
        : m_c(std::move(c)), m_followsDesktop(followsDesktop), m_paste(paste),
          m_gate(std::in_place, m_c.session->pace().rate), m_focus(x11::FocusWatch::open())
    {
        m_restore.setSingleShot(true);
        m_restore.setInterval(RestoreAfter);
        QObject::connect(&m_restore, &QTimer::timeout, &m_restore, [this] { restoreClipboard(); });
        // Our windows are X windows. A key that met a moving focus is eaten
        // by our GUI, counted up to a marker behind it, and typed again.
        // Where the desktop confirms that it has handed our keys on (KWin's
        // fake input), the marker is sent through XWayland; where it only
        // keeps their order (mutter, the portal), it is a key that types
        // nothing.
        QString ignored;
        m_xview = wayland::XWaylandView::open(&ignored);
        const uinput::LayoutKeys &layout = m_c.keymap->layout();
        // X keycodes: evdev + 8. Modifiers type nothing; the paste key
        // counts as the first character it pastes.
        std::vector<std::uint32_t> silent{layout.shiftCode() + 8u, layout.altGrCode() + 8u,
                                          KEY_LEFTCTRL + 8u, KEY_CAPSLOCK + 8u};
        if (m_xview && m_c.session->deliversOnSettle()) {
            watchStrayKeys([this](std::uint32_t window, std::uint32_t serial) { return postMarker(window, serial); },
                           std::move(silent));
        } else if (const auto code = m_xview && m_c.session->keepsKeyOrder() ? m_c.keymap->silentCode()
                                                                             : std::nullopt) {
            m_markerCode = *code;
            watchStrayKeys([this](std::uint32_t, std::uint32_t) { return postMarkerKey(); }, std::move(silent));
            strayKeys()->markWithKey(*code + 8u);
        }
    }

    ~RemoteKeyboard() override
    {
        // While the session lasts: mutter's clipboard manager then keeps a
        // copy of the user's clipboard, not of the last paste.
        restoreClipboard();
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
        } catch (const ScanSkippedError &) {
            // A paste the window did not take: the session is fine.
            m_failuresInRow = 0;
            throw;
        } catch (const core::RuntimeError &e) {
            // The session may be gone without the desktop saying so (mutter
            // closed it): the next scan starts a new one.
            restoreClipboard();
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
        PasteClipboard *clipboard = m_paste ? m_c.session->clipboard() : nullptr;
        KeyPlan plan = planKeyEvents(strokes, m_c.keymap->layout(), clipboard != nullptr);
        // The other scans of the burst are typed first, in order; the
        // refused ones are reported after them.
        QString missing = plan.missing;
        const auto refuse = [&] {
            if (!missing.isEmpty())
                throw UntypableError(missing, m_c.keymap->layout().name(),
                                     m_paste ? Remedy : Remedy + PasteOff);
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
        // The user's clipboard, read before the first paste and put back
        // after the last (unless ours still holds a paste: what was read
        // before stands).
        const auto lend = [&] {
            if (plan.pastes.empty())
                return;
            m_restore.stop();
            clipboard->save(Clock::now() + PasteTimeout);
            m_clipboardLent = true;
        };
        lend();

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
        QString notTaken;
        QString why;
        std::size_t from = 0; // the strokes before it are typed
        std::size_t back = 0; // of the key presses sent, how many reached our window
        bool checkNow = false; // ask the focus before the next key
        for (bool replan = true; replan;) {
            replan = false;
            std::size_t press = 0;
            auto nextPaste = plan.pastes.begin();
            std::uint64_t pasteMark = 0;
            for (std::size_t i = 0; i < plan.events.size(); ++i) {
                const KeyEvent &e = plan.events[i];
                if (nextPaste != plan.pastes.end() && i == nextPaste->at) {
                    if (!clipboard->offer(nextPaste->text, &why))
                        fail(QStringLiteral("the pasted text was refused: %1").arg(why));
                    pasteMark = clipboard->mark();
                }
                if (nextPaste != plan.pastes.end() && i == nextPaste->after) {
                    // The keys after the paste wait until the window has
                    // asked for the text: sent at once, they overtake it.
                    if (!session.settle(&why))
                        fail(QStringLiteral("%1 refused a key: %2").arg(session.describe(), why));
                    if (!clipboard->taken(pasteMark, Clock::now() + PasteTimeout,
                                          [this] { return !stopRequested(); })) {
                        if (stopRequested()) {
                            stopped = true;
                            break;
                        }
                        notTaken += nextPaste->text;
                    } else if (!pastedIntoXWindow(session)) {
                        stopped = true;
                        break;
                    }
                    ++nextPaste;
                }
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
                    // A hold the GUI asks for between them waits there too
                    // where keys that reached our windows are taken back: it
                    // marks them.
                    const bool batchStart = taps % RoundTripEvery == 0 || checkNow ||
                                            (strayKeys() && holdRequested());
                    checkNow = false;
                    if (!(batchStart ? proceedBatch(focus) : proceed(releaseDown))) {
                        stopped = true;
                        break;
                    }
                    if (resumedAfterHold()) {
                        // The user may have switched the layout or Caps Lock
                        // meanwhile: the rest is planned again, from the
                        // first key that reached our window instead.
                        back = std::min(takeStrayKeys(), press);
                        checkNow = true; // keys of ours may stray again from the first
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
            if (!replan && !stopped && !lost && strayKeys()) {
                // The focus may have moved to our window under the last keys.
                releaseDown();
                if (session.deliversOnSettle()) {
                    back = std::min(recallStrayKeys(), press);
                    replan = back > 0;
                } else if (!proceedBatch(focus)) {
                    // A marker key would reach the receiver: one is sent only
                    // while our window has the focus.
                    stopped = true;
                } else if (resumedAfterHold()) {
                    back = std::min(takeStrayKeys(), press);
                    replan = back > 0;
                } else {
                    lingerStrayKeys();
                }
                checkNow = replan; // wait until the focus has left it
            }
            if (!replan)
                break;
            releaseDown();
            from += plan.strokeOfPress[press - back];
            back = 0;
            if (!m_c.keymap->refresh()) {
                lost = true;
                break;
            }
            if (m_followsDesktop) {
                if (const auto group = desktopActiveGroup(session, *m_c.keymap))
                    m_c.keymap->useGroup(*group);
            }
            capsOff();
            plan = planKeyEvents(strokes.subspan(from), m_c.keymap->layout(), clipboard != nullptr);
            lend();
            for (const char32_t c : plan.missing.toUcs4()) {
                const QString one = QString::fromUcs4(&c, 1);
                if (!missing.contains(one))
                    missing += one;
            }
        }
        releaseDown();
        m_gate->admit(Clock::now(), batch);
        bool delivered = session.settle(&why);
        if (!m_markerError.isEmpty()) {
            why = std::exchange(m_markerError, QString());
            delivered = false;
        }
        if (m_clipboardLent)
            m_restore.start();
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
        if (!notTaken.isEmpty())
            throw ScanSkippedError(
                core::err::Untypable,
                QStringLiteral("Part of a scan was not typed: the window did not ask for the "
                               "pasted text \u201c%1\u201d within %2 s of the paste key "
                               "(Shift+Insert; a terminal may have pasted its own selection "
                               "instead). Check the last scan; SCNFERRY_PASTE=off refuses such "
                               "scans instead.")
                    .arg(notTaken)
                    .arg(PasteTimeout.count()));
    }

    // Behind every key sent so far: the desktop has handed them on once it
    // answers, and XWayland delivers what it has read before our request.
    // Two round trips: the desktop writes to every client in one pass, so
    // the first answer can reach us before the keys reach XWayland; the
    // second is read only after that pass.
    bool postMarker(std::uint32_t window, std::uint32_t serial)
    {
        if (!m_c.session || !m_c.session->deliversOnSettle() || !m_xview || m_xview->lost())
            return false;
        QString why;
        if (!m_c.session->settle(&why) || !m_c.session->settle(&why)) {
            m_markerError = why; // reported when the burst ends
            return false;
        }
        return m_xview->postMarker(window, serial);
    }

    // Behind every key sent so far, through the same session: the window
    // that has the focus gets it after them.
    bool postMarkerKey()
    {
        if (!m_c.session)
            return false;
        m_c.session->send({m_markerCode, true});
        m_c.session->send({m_markerCode, false});
        QString why;
        if (!m_c.session->settle(&why)) {
            m_markerError = why; // reported when the burst ends
            return false;
        }
        return true;
    }

    // An X window gets a paste from the desktop's X clipboard bridge, on
    // another channel than our keys, and GTK reads it while it goes on
    // handling keys: the keys after a paste wait until the focused X
    // window has answered a ping, sent once the desktop has read the
    // pasted text (a round trip) and handled behind it. False on a stop.
    bool pastedIntoXWindow(RemoteSession &session)
    {
        QString why;
        if (!session.settle(&why))
            fail(QStringLiteral("%1 refused a key: %2").arg(session.describe(), why));
        if (!m_xview || m_xview->lost())
            return true;
        using Outcome = wayland::XWaylandView::Outcome;
        const Outcome seen = m_xview->waitForFocusedWindow(Clock::now() + PasteTimeout,
                                                           [this] { return stopRequested(); });
        return seen != Outcome::Stopped;
    }

    void restoreClipboard()
    {
        m_restore.stop();
        if (!std::exchange(m_clipboardLent, false))
            return;
        if (PasteClipboard *clipboard = m_c.session ? m_c.session->clipboard() : nullptr)
            clipboard->restore();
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
        std::optional<Connection> fresh = connectRemote(&why, m_paste);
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
    bool m_paste = true;
    // The clipboard holds a paste of ours; the user's goes back when the
    // timer fires (or the session ends).
    bool m_clipboardLent = false;
    QTimer m_restore;
    int m_failuresInRow = 0;
    // Across bursts: what the receiving window may not have read yet.
    std::optional<uinput::PaceGate> m_gate;
    // XWayland: asked after a paste, and carries the markers.
    std::unique_ptr<wayland::XWaylandView> m_xview;
    QString m_markerError;
    std::uint16_t m_markerCode = 0; // evdev code of the marker key, where one is used
    // Our windows are X windows (through XWayland); without it, nothing of
    // ours can have the focus.
    std::unique_ptr<x11::FocusWatch> m_focus;
    const FocusView m_focusView{[this] { return m_focus ? m_focus->owner() : FocusOwner::Elsewhere; }};
};

} // namespace

std::unique_ptr<Keyboard> createRemoteKeyboard(QString *whyNot)
{
    const bool paste = pasteWanted();
    std::optional<Connection> c = connectRemote(whyNot, paste);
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
    return std::make_unique<RemoteKeyboard>(std::move(*c), followsDesktop, paste);
}

} // namespace platform
