// SPDX-License-Identifier: MIT
// KWin's fake input: keys by evdev code straight into KWin's input, on a
// Wayland connection of our own. KWin handles each request as it reads it,
// so a round trip (wl_display.sync) confirms every key sent before it.
#include "platform/keyboard/remote/data_control_clipboard.h"
#include "platform/keyboard/remote/remote_session.h"

#include "fake-input-client-protocol.h"
#include "keystate-client-protocol.h"

#include <QDBusConnectionInterface>

#include <wayland-client.h>

#include <linux/input-event-codes.h>

#include <cerrno>
#include <cstring>

namespace platform::remote {

namespace {

// keyboard_key arrived with version 4; KWin 5.27 offers it.
constexpr std::uint32_t FakeInputVersion = 4;
constexpr std::uint32_t KeystateVersion = 4;
// Keys sent between two round trips: KWin reads them in one go and writes
// them to the window together (fewer, larger writes fill its socket later),
// and a failure is seen within a batch.
constexpr std::size_t RoundTripEvery = 256;

const QString KWinService = QStringLiteral("org.kde.KWin");

class FakeInputSession final : public RemoteSession {
public:
    explicit FakeInputSession(QDBusConnection bus) : RemoteSession(std::move(bus), KWinService) {}

    ~FakeInputSession() override
    {
        m_clipboard.reset();
        if (m_keystate) {
            if (wl_proxy_get_version(reinterpret_cast<wl_proxy *>(m_keystate)) >= 4)
                org_kde_kwin_keystate_destroy(m_keystate);
            else
                wl_proxy_destroy(reinterpret_cast<wl_proxy *>(m_keystate));
        }
        if (m_fakeInput)
            org_kde_kwin_fake_input_destroy(m_fakeInput);
        if (m_registry)
            wl_registry_destroy(m_registry);
        if (m_display)
            wl_display_disconnect(m_display);
    }

    bool start(QString *whyNot)
    {
        m_display = wl_display_connect(nullptr);
        if (!m_display) {
            *whyNot = QStringLiteral("no Wayland display (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        m_registry = wl_display_get_registry(m_display);
        wl_registry_add_listener(m_registry, &RegistryListener, this);
        if (wl_display_roundtrip(m_display) < 0) {
            *whyNot = QStringLiteral("the Wayland connection failed");
            return false;
        }
        if (!m_fakeInput) {
            *whyNot = m_fakeInputOffered
                          ? QStringLiteral("KWin's fake input is older than version %1")
                                .arg(FakeInputVersion)
                          : QStringLiteral(
                                "KWin grants its fake input only to a program installed with its "
                                ".desktop file (X-KDE-Wayland-Interfaces, Exec= the program's "
                                "full path)");
            return false;
        }
        org_kde_kwin_fake_input_authenticate(m_fakeInput, "ScnFerry",
                                             "types barcode scans into the focused window");
        if (m_keystate) {
            org_kde_kwin_keystate_add_listener(m_keystate, &KeystateListener, this);
            org_kde_kwin_keystate_fetchStates(m_keystate);
        }
        if (wl_display_roundtrip(m_display) < 0) {
            *whyNot = QStringLiteral("KWin refused its fake input");
            return false;
        }
        m_owner = m_bus.interface()->serviceOwner(KWinService).value();
        return true;
    }

    void enableClipboard()
    {
        QString why;
        m_clipboard = DataControlClipboard::connect(&why);
        if (!m_clipboard)
            detail::tellNoPasting(why);
    }

    QString describe() const override { return QStringLiteral("KWin's fake input"); }

    void send(KeyEvent event) override
    {
        org_kde_kwin_fake_input_keyboard_key(m_fakeInput, event.code,
                                             event.pressed ? 1u : 0u);
        if (++m_unconfirmed >= RoundTripEvery)
            confirm();
    }

    bool settle(QString *why) override
    {
        confirm();
        if (m_error.isEmpty())
            return true;
        *why = std::exchange(m_error, QString());
        return false;
    }

    std::optional<bool> capsLock() override
    {
        if (!m_keystate || !m_capsKnown)
            return std::nullopt;
        // A change arrives as an event of its own; the round trip reads it.
        confirm();
        if (!m_error.isEmpty())
            return std::nullopt;
        return m_capsOn;
    }

    // KWin writes a batch of keys to the window in a few large writes, and
    // the window's socket holds about 6,000 key events so written: a stopped
    // native window was dropped past 3,000 to 4,000 plain characters sent at
    // once in batches of 256 events, past 1,000 to 2,000 in batches of 16.
    // So 2,000 events at once, then 5,000 a second (2,500 plain characters)
    // in batches of 256: a window that stops reading for 0.8 s survives, for
    // 1 s not (docs/ARCHITECTURE.md).
    Pace pace() const override
    {
        return {{std::chrono::nanoseconds(200'000), 2000}, RoundTripEvery};
    }

    // KWin routes a fake key as it reads it: the round trip comes after.
    bool deliversOnSettle() const override { return true; }

    bool closedByDesktop() override
    {
        return !m_display || wl_display_get_error(m_display) != 0;
    }

    PasteClipboard *clipboard() override { return m_clipboard.get(); }

private:
    void confirm()
    {
        m_unconfirmed = 0;
        if (wl_display_roundtrip(m_display) < 0 && m_error.isEmpty())
            m_error = QStringLiteral("the Wayland connection to KWin broke (%1)")
                          .arg(QString::fromLocal8Bit(std::strerror(wl_display_get_error(m_display))));
    }

    static void global(void *data, wl_registry *registry, std::uint32_t name,
                       const char *interface, std::uint32_t version)
    {
        auto *self = static_cast<FakeInputSession *>(data);
        if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0) {
            self->m_fakeInputOffered = true;
            if (version >= FakeInputVersion)
                self->m_fakeInput = static_cast<org_kde_kwin_fake_input *>(wl_registry_bind(
                    registry, name, &org_kde_kwin_fake_input_interface, FakeInputVersion));
        } else if (std::strcmp(interface, org_kde_kwin_keystate_interface.name) == 0) {
            self->m_keystate = static_cast<org_kde_kwin_keystate *>(
                wl_registry_bind(registry, name, &org_kde_kwin_keystate_interface,
                                 std::min(version, KeystateVersion)));
        }
    }
    static void globalRemove(void *, wl_registry *, std::uint32_t) {}
    static constexpr wl_registry_listener RegistryListener{global, globalRemove};

    static void stateChanged(void *data, org_kde_kwin_keystate *, std::uint32_t key,
                             std::uint32_t state)
    {
        auto *self = static_cast<FakeInputSession *>(data);
        if (key != ORG_KDE_KWIN_KEYSTATE_KEY_CAPSLOCK)
            return;
        self->m_capsKnown = true;
        self->m_capsOn = state != ORG_KDE_KWIN_KEYSTATE_STATE_UNLOCKED;
    }
    static constexpr org_kde_kwin_keystate_listener KeystateListener{stateChanged};

    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    org_kde_kwin_fake_input *m_fakeInput = nullptr;
    org_kde_kwin_keystate *m_keystate = nullptr;
    bool m_fakeInputOffered = false;
    bool m_capsKnown = false;
    bool m_capsOn = false;
    std::size_t m_unconfirmed = 0;
    QString m_error;
    std::unique_ptr<DataControlClipboard> m_clipboard;
};

} // namespace

std::unique_ptr<RemoteSession> startFakeInputSession(QString *whyNot, bool clipboard)
{
    return detail::startSession<FakeInputSession>(whyNot, clipboard);
}

} // namespace platform::remote
