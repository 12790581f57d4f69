// SPDX-License-Identifier: MIT
#include "platform/keyboard/remote/remote_keys.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <optional>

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

KeyPlan planKeyEvents(std::span<const core::KeyStroke> strokes, const uinput::LayoutKeys &layout,
                      bool paste)
{
    static_assert(PasteKey == KEY_INSERT);
    KeyPlan plan;
    plan.events.reserve(strokes.size() * 2);
    std::vector<KeyEvent> scan;
    std::vector<Paste> scanPastes;
    std::vector<std::size_t> scanPresses;
    std::size_t stroke = 0;
    std::u32string scanMissing;
    std::u32string run; // characters to paste, not yet placed
    std::size_t runStart = 0; // the stroke of its first character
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
    // of: the stroke the key press types (typing resumed after a pause
    // plans again from there).
    auto chord = [&](std::initializer_list<std::uint16_t> mods, std::uint16_t key,
                     std::size_t of) {
        hold(mods);
        scanPresses.push_back(of);
        scan.push_back({key, true});
        scan.push_back({key, false});
    };
    auto pasteRun = [&] {
        if (run.empty())
            return;
        Paste p;
        p.at = scan.size();
        p.text = QString::fromUcs4(run.data(), static_cast<qsizetype>(run.size()));
        chord({layout.shiftCode()}, PasteKey, runStart);
        p.after = scan.size();
        scanPastes.push_back(std::move(p));
        run.clear();
    };
    auto endScan = [&] {
        pasteRun();
        hold({});
        if (scanMissing.empty()) {
            const std::size_t offset = plan.events.size();
            for (Paste &p : scanPastes) {
                p.at += offset;
                p.after += offset;
                plan.pastes.push_back(std::move(p));
            }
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
        scanPastes.clear();
        scanPresses.clear();
        scanMissing.clear();
    };
    auto place = [&](char32_t c, bool ctrl) {
        const uinput::KeyChord *k = layout.find(c);
        pasteRun();
        if (!k) {
            if (scanMissing.find(c) == std::u32string::npos)
                scanMissing += c;
            return;
        }
        chord({ctrl ? std::uint16_t(KEY_LEFTCTRL) : std::uint16_t(0),
               k->shift ? layout.shiftCode() : std::uint16_t(0),
               k->altGr ? layout.altGrCode() : std::uint16_t(0)},
              k->code, stroke);
    };
    // What is pasted: in each stretch of plain characters, from the first
    // one the layout lacks to the last, typed ones between included. One
    // paste where several would do: every paste replaces the clipboard, and
    // a window still reading the last one loses it then.
    std::vector<bool> pasted(strokes.size(), false);
    for (std::size_t i = 0; paste && i < strokes.size();) {
        std::size_t end = i;
        std::optional<std::size_t> first;
        std::size_t last = 0;
        for (; end < strokes.size() && strokes[end].kind == core::KeyStroke::Kind::Char; ++end) {
            if (!layout.find(strokes[end].ch)) {
                first = first.value_or(end);
                last = end;
            }
        }
        if (first)
            std::fill(pasted.begin() + static_cast<std::ptrdiff_t>(*first),
                      pasted.begin() + static_cast<std::ptrdiff_t>(last) + 1, true);
        i = std::max(end, i + 1);
    }
    for (; stroke < strokes.size(); ++stroke) {
        const core::KeyStroke &s = strokes[stroke];
        switch (s.kind) {
        case core::KeyStroke::Kind::Char:
            if (pasted[stroke]) {
                if (run.empty())
                    runStart = stroke;
                run += s.ch;
            } else {
                place(s.ch, false);
            }
            break;
        case core::KeyStroke::Kind::Named:
            pasteRun();
            chord({}, namedKeyCode(s.key), stroke);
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
