// SPDX-License-Identifier: MIT
#pragma once

#include "core/keystroke_plan.h"
#include "platform/keyboard/uinput/uinput_layout.h"

#include <QString>

#include <cstdint>
#include <span>
#include <vector>

namespace platform::remote {

// One key event as a remote-input session takes it: the evdev code of a key
// of the seat's keymap. Keys are chosen here, never by the compositor: given
// a keysym, mutter and KDE's portal take the first key that has it at any
// level and press a fourth-level match without its modifiers, so another
// character comes out ('<' as 'z' on the UK layout).
struct KeyEvent {
    std::uint16_t code = 0;
    bool pressed = false;
    friend bool operator==(const KeyEvent &, const KeyEvent &) = default;
};

// A run of characters that no key of the layout has, pasted: the text goes
// onto the clipboard before events[at], events[at, after) press the paste
// key, and the events from `after` on wait until the desktop has taken the
// text (a key sent at once can overtake it). At least the release of the
// paste key's Shift follows it, so `after` is an index of events.
struct Paste {
    std::size_t at = 0;
    std::size_t after = 0;
    QString text;
    friend bool operator==(const Paste &, const Paste &) = default;
};

// Shift+Insert, by key code: the paste key of GTK, Qt and XWayland clients
// alike, on every layout (Ctrl+V needs a `v`, which Cyrillic layouts lack,
// and inserts a control character in terminals).
constexpr std::uint16_t PasteKey = 110; // KEY_INSERT

struct KeyPlan {
    std::vector<KeyEvent> events;
    std::vector<Paste> pastes;
    // Characters the layout lacks, each once, in order of appearance.
    QString missing;
    // Scans left out because of them.
    int refusedScans = 0;
    // For each key press that is not a modifier, in order: the index of the
    // stroke it types. Typing that resumes after a pause plans again from
    // there.
    std::vector<std::size_t> strokeOfPress;
};

// Press and release events for strokes under the active group of the seat's
// keymap: each character on its lowest level, with exactly the modifier keys
// that level needs held (Caps Lock is off while typing); they stay down over
// a run of characters on the same level and are up at the end of each scan.
// With `paste`, characters the layout lacks are pasted, each stretch of
// plain characters from the first such one to the last in one paste; without it,
// or when such a character is to be typed with Ctrl, the scan (up to and with
// its Return, or the rest of the burst) is left out whole and the other
// scans of the burst are kept.
KeyPlan planKeyEvents(std::span<const core::KeyStroke> strokes, const uinput::LayoutKeys &layout,
                      bool paste = false);

} // namespace platform::remote
