// SPDX-License-Identifier: MIT
#pragma once

#include "platform/keyboard/remote/remote_keys.h"
#include "platform/keyboard/uinput/uinput_events.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <memory>
#include <optional>

namespace platform::remote {

class PasteClipboard;

// A remote-input session of the desktop, keyboard only, with a D-Bus
// connection of its own (used only on the thread that made it; the desktop's
// active layout is asked there). Key events are sent without waiting;
// settle() confirms them.
class RemoteSession {
public:
    RemoteSession(const RemoteSession &) = delete;
    RemoteSession &operator=(const RemoteSession &) = delete;
    virtual ~RemoteSession();

    // For messages: "mutter's remote desktop", "the remote desktop portal".
    virtual QString describe() const = 0;

    // Sends one key event; waits only when many are unconfirmed.
    virtual void send(KeyEvent event) = 0;
    // Waits until the desktop has taken every key sent. False with the first
    // error in *why.
    virtual bool settle(QString *why) = 0;
    // False once the session ended: closed by the desktop, its service gone
    // or owned by another process (the compositor restarted), the bus gone.
    bool alive();
    // The seat's Caps Lock, where the service tells it.
    virtual std::optional<bool> capsLock() { return std::nullopt; }
    // Toggles Caps Lock and waits until the service reports the new state
    // (false on timeout or when the state is not reported).
    bool toggleCapsLock(int timeoutMs);

protected:
    RemoteSession(QDBusConnection bus, QString service);

public:
    // Whether the service answers before the compositor has the key (the
    // portal), so that typing must be held to the compositor's pace.
    virtual bool answersEarly() const { return false; }
    // Whether settle() returns only once the compositor has handed every key
    // on to the window it chose (KWin's fake input): a key that went to one
    // of our windows is then already on its way there.
    virtual bool deliversOnSettle() const { return false; }
    // Whether a key sent after others reaches the window after them, though
    // the service answers before (mutter, the portal): a key can then mark
    // them.
    virtual bool keepsKeyOrder() const { return false; }

    // A compositor disconnects a client whose socket fills because it does
    // not read its keys fast enough. Measured with a GTK window stopped
    // (SIGSTOP) while keys arrive, counting each key event as one and each
    // modifier key event as two (it also changes the modifiers): mutter
    // dropped it past about 3,000, KWin past about 500. Keys go at full
    // speed up to a third of that, then at a rate at which a window that
    // stops reading for a while (docs/ARCHITECTURE.md) still survives.
    struct Pace {
        uinput::Pacing rate;
        // Events sent back to back between two waits.
        std::size_t batch;
    };
    virtual Pace pace() const = 0;
    // Whether the desktop said the session ended, or a process behind the
    // service (the portal's backend) went away.
    virtual bool closedByDesktop() { return false; }
    // The session's clipboard, where it has one and it was asked for.
    virtual PasteClipboard *clipboard() { return nullptr; }

    QDBusConnection m_bus;
    // The service behind the session: a new owner means the desktop restarted.
    QString m_service;
    QString m_owner;
};

// A session whose keys are D-Bus calls; their replies confirm them.
class DBusKeySession : public RemoteSession {
public:
    void send(KeyEvent event) override;
    bool settle(QString *why) override;

protected:
    using RemoteSession::RemoteSession;
    virtual QDBusMessage keyMessage(KeyEvent event) const = 0;
    // How many key events may await their replies at once.
    virtual std::size_t maxPending() const = 0;

private:
    std::deque<QDBusPendingCall> m_pending;
    QString m_error;
};

// org.gnome.Mutter.RemoteDesktop: no dialog. nullptr with the reason in
// *whyNot when mutter does not offer it on this bus. With `clipboard`, the
// session's clipboard is enabled too (where it cannot be, standard error
// says why and the session goes on without).
std::unique_ptr<RemoteSession> startMutterSession(QString *whyNot, bool clipboard);

// KWin's fake input (org_kde_kwin_fake_input), which KWin grants only to a
// program whose installed .desktop file asks for it. Caps Lock is read
// through its keystate, granted alike. nullptr with the reason in *whyNot.
// With `clipboard`, KWin's data control serves as its clipboard.
std::unique_ptr<RemoteSession> startFakeInputSession(QString *whyNot, bool clipboard);

// org.freedesktop.portal.RemoteDesktop: no dialog on KDE; elsewhere the
// user may be asked once (a restore token is kept where the portal offers
// it). nullptr with the reason in *whyNot. With `clipboard`, the
// compositor's data control serves as its clipboard where it offers it.
std::unique_ptr<RemoteSession> startPortalSession(QString *whyNot, bool clipboard);

namespace detail {
bool connectBus(QDBusConnection *bus, QString *whyNot);
// Start-up says so where a session has no clipboard to paste through.
void tellNoPasting(const QString &why);

// A session of any kind with a bus connection of its own, started, with
// its clipboard where pasting is wanted.
template <typename Session>
std::unique_ptr<RemoteSession> startSession(QString *whyNot, bool clipboard)
{
    QDBusConnection bus(QString{});
    if (!connectBus(&bus, whyNot))
        return nullptr;
    auto session = std::make_unique<Session>(bus);
    if (!session->start(whyNot))
        return nullptr;
    if (clipboard)
        session->enableClipboard();
    return session;
}

// Receives a portal request's Response and the session's Closed signal.
// It lives on a thread of its own: signals reach a slot only through its
// thread's event loop, and spinning the typing thread's loop here would run
// the next burst inside this one.
class SignalCatcher : public QObject {
    Q_OBJECT
public:
    // Waits for the Response of the request at path; nullopt on timeout.
    std::optional<std::pair<uint, QVariantMap>> waitResponse(const QString &path, int timeoutMs);
    bool closed() const;

public slots:
    void onResponse(uint code, const QVariantMap &results, const QDBusMessage &message);
    void onClosed();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<QString, std::pair<uint, QVariantMap>> m_responses;
    bool m_closed = false;
};
} // namespace detail

} // namespace platform::remote
