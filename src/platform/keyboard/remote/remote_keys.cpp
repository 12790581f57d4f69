// SPDX-License-Identifier: MIT
#include "platform/keyboard/remote/remote_keys.h"

#include <linux/input-event-codes.h>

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
    std::u32string scanMissing;
    auto endScan = [&] {
        if (scanMissing.empty()) {
            plan.events.insert(plan.events.end(), scan.begin(), scan.end());
        } else {
            ++plan.refusedScans;
            for (const char32_t c : scanMissing) {
                const QString one = QString::fromUcs4(&c, 1);
                if (!plan.missing.contains(one))
                    plan.missing += one;
            }
        }
        scan.clear();
        scanMissing.clear();
    };
    // Modifiers down, the key, modifiers up in reverse order: nothing stays
    // held between characters, so a stop between two leaves nothing pressed.
    auto chord = [&scan](std::initializer_list<std::uint16_t> mods, std::uint16_t key) {
        for (const std::uint16_t m : mods)
            if (m)
                scan.push_back({m, true});
        scan.push_back({key, true});
        scan.push_back({key, false});
        for (auto it = std::rbegin(mods); it != std::rend(mods); ++it)
            if (*it)
                scan.push_back({*it, false});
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
    for (const core::KeyStroke &s : strokes) {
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
