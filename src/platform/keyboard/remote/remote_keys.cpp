// SPDX-License-Identifier: MIT
#include "platform/keyboard/remote/remote_keys.h"

#include <linux/input-event-codes.h>

#include <algorithm>

namespace platform::remote {

namespace {

std::uint16_t namedKeyCode(core::NamedKey key)
{
    switch (key) {
    case core::NamedKey::Return: return KEY_ENTER;
    case core::NamedKey::Tab: return KEY_TAB;
    case core::NamedKey::BackSpace: return KEY_BACKSPACE;
    case core::NamedKey::Escape: return KEY_ESC;
    case core::NamedKey::Delete: return KEY_DELETE;
    }
    return KEY_ENTER;
}

} // namespace

KeyPlan planKeyEvents(std::span<const core::KeyStroke> strokes, const uinput::LayoutKeys &layout)
{
    KeyPlan plan;
    plan.events.reserve(strokes.size() * 2);
    std::vector<KeyEvent> scan;
    std::vector<std::size_t> scanPresses;
    std::size_t stroke = 0;
    std::u32string scanMissing;
    // The modifier keys held in the scan: a run of characters on the same
    // level keeps them down (a compositor sends the window a modifiers event
    // for each change, so fewer changes let the keys go faster).
    std::vector<std::uint16_t> held;
    auto hold = [&](std::initializer_list<std::uint16_t> wanted) {
        // Released in the reverse order they went down.
        for (auto i = held.size(); i-- > 0;) {
            if (std::find(wanted.begin(), wanted.end(), held[i]) == wanted.end()) {
                scan.push_back({held[i], false});
                held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        for (const std::uint16_t m : wanted) {
            if (m && std::find(held.begin(), held.end(), m) == held.end()) {
                scan.push_back({m, true});
                held.push_back(m);
            }
        }
    };
    auto endScan = [&] {
        hold({});
        if (scanMissing.empty()) {
            plan.events.insert(plan.events.end(), scan.begin(), scan.end());
            plan.strokeOfPress.insert(plan.strokeOfPress.end(), scanPresses.begin(), scanPresses.end());
        } else {
            ++plan.refusedScans;
            for (const char32_t c : scanMissing) {
                const QString one = QString::fromUcs4(&c, 1);
                if (!plan.missing.contains(one))
                    plan.missing += one;
            }
        }
        scan.clear();
        scanPresses.clear();
        scanMissing.clear();
    };
    auto chord = [&](std::initializer_list<std::uint16_t> mods, std::uint16_t key) {
        hold(mods);
        scanPresses.push_back(stroke);
        scan.push_back({key, true});
        scan.push_back({key, false});
    };
    auto place = [&](char32_t c, bool ctrl) {
        const uinput::KeyChord *k = layout.find(c);
        if (!k) {
            if (scanMissing.find(c) == std::u32string::npos)
                scanMissing += c;
            return;
        }
        chord({ctrl ? std::uint16_t(KEY_LEFTCTRL) : std::uint16_t(0),
               k->shift ? layout.shiftCode() : std::uint16_t(0),
               k->altGr ? layout.altGrCode() : std::uint16_t(0)},
              k->code);
    };
    for (; stroke < strokes.size(); ++stroke) {
        const core::KeyStroke &s = strokes[stroke];
        switch (s.kind) {
        case core::KeyStroke::Kind::Char:
            place(s.ch, false);
            break;
        case core::KeyStroke::Kind::Named:
            chord({}, namedKeyCode(s.key));
            if (s.key == core::NamedKey::Return)
                endScan();
            break;
        case core::KeyStroke::Kind::Ctrl:
            place(s.ch, true);
            break;
        }
    }
    endScan();
    return plan;
}

} // namespace platform::remote
