// SPDX-License-Identifier: MIT
#pragma once

#include "platform/keyboard/uinput/uinput_layout.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

namespace platform::remote {

// The keyboard layout of the Wayland seat, read as any client reads it: the
// keymap of the seat's wl_keyboard and every later keymap event, and the
// group from its modifiers events (which reach only a focused client, so the
// first group stands until one arrives). A connection of its own, used only
// on the thread that made it.
class SeatKeymap {
public:
    // Connects to WAYLAND_DISPLAY and waits (round trips) for the first
    // keymap. nullptr with the reason in *whyNot.
    static std::unique_ptr<SeatKeymap> connect(QString *whyNot);

    SeatKeymap(const SeatKeymap &) = delete;
    SeatKeymap &operator=(const SeatKeymap &) = delete;
    ~SeatKeymap();

    // Takes every event the compositor sent so far (one round trip). False
    // when the connection is gone: the compositor ended or restarted.
    bool refresh();
    // Takes the events that have arrived, without waiting. False when the
    // connection is gone.
    bool poll();
    // The keys of the current group (there is one once connect() returned).
    const uinput::LayoutKeys &layout() const { return *m_layout; }
    // How many groups (layouts) the keymap has.
    std::uint32_t groups() const;
    // Their names, as xkbcommon gives them ("German"), in group order.
    QStringList groupNames() const;
    // An evdev code the keymap gives no symbol in any group: a key that
    // types nothing anywhere. nullopt when every code has one.
    std::optional<std::uint16_t> silentCode() const;
    // The group the desktop says is active (KDE tells it on D-Bus); one the
    // keymap does not have is ignored.
    void useGroup(std::uint32_t group) { groupChanged(group); }

private:
    struct Wayland;
    SeatKeymap();
    void keymapReceived(int fd, std::uint32_t size);
    void groupChanged(std::uint32_t group);
    void readGroup();

    std::unique_ptr<Wayland> m_wl;
    std::optional<uinput::LayoutKeys> m_layout;
    std::uint32_t m_group = 0;
};

} // namespace platform::remote
