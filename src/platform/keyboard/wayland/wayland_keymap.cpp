// SPDX-License-Identifier: MIT
#include "platform/keyboard/wayland/wayland_keymap.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdio>

namespace platform::wayland {

namespace {

// The named keys sit on their usual evdev keycodes, so that applications
// that look at the physical key (browsers' KeyboardEvent.code) see Enter,
// Tab and so on where they expect them.
constexpr std::uint32_t kEscape = 9;
constexpr std::uint32_t kBackSpace = 22;
constexpr std::uint32_t kTab = 23;
constexpr std::uint32_t kReturn = 36;
constexpr std::uint32_t kControl = 37;
constexpr std::uint32_t kSpace = 65;
constexpr std::uint32_t kDelete = 119;
// Never pressed, only read back from XWayland's map: no client sees it.
constexpr std::uint32_t kMarker = 254;
// Pressed to take the seat back. Evdev 84 has no meaning on Linux: browsers
// drop it, and it has no symbol for anyone else.
constexpr std::uint32_t kSilent = 92;
// Markers are private-use characters: never pressed, and no layout has them.
constexpr std::uint32_t kMarkerBase = 0x0100E000;
constexpr std::uint32_t kMarkerCount = 0x1000;

// The main block in evdev order (XKB keycode = evdev + 8), each with what the
// US layout types on it unshifted and shifted; the 102nd key has nothing.
struct MainKey {
    std::uint32_t keycode;
    char32_t us[2];
};
constexpr std::array<MainKey, 48> kMainBlock{{
    {10, {'1', '!'}}, {11, {'2', '@'}}, {12, {'3', '#'}}, {13, {'4', '$'}}, {14, {'5', '%'}}, {15, {'6', '^'}},
    {16, {'7', '&'}}, {17, {'8', '*'}}, {18, {'9', '('}}, {19, {'0', ')'}}, {20, {'-', '_'}}, {21, {'=', '+'}},
    {24, {'q', 'Q'}}, {25, {'w', 'W'}}, {26, {'e', 'E'}}, {27, {'r', 'R'}}, {28, {'t', 'T'}}, {29, {'y', 'Y'}},
    {30, {'u', 'U'}}, {31, {'i', 'I'}}, {32, {'o', 'O'}}, {33, {'p', 'P'}}, {34, {'[', '{'}}, {35, {']', '}'}},
    {38, {'a', 'A'}}, {39, {'s', 'S'}}, {40, {'d', 'D'}}, {41, {'f', 'F'}}, {42, {'g', 'G'}}, {43, {'h', 'H'}},
    {44, {'j', 'J'}}, {45, {'k', 'K'}}, {46, {'l', 'L'}}, {47, {';', ':'}}, {48, {'\'', '"'}}, {49, {'`', '~'}},
    {51, {'\\', '|'}}, {52, {'z', 'Z'}}, {53, {'x', 'X'}}, {54, {'c', 'C'}}, {55, {'v', 'V'}}, {56, {'b', 'B'}},
    {57, {'n', 'N'}}, {58, {'m', 'M'}}, {59, {',', '<'}}, {60, {'.', '>'}}, {61, {'/', '?'}}, {94, {0, 0}},
}};

constexpr std::array<std::uint32_t, 48> kCharacterKeycodes = [] {
    std::array<std::uint32_t, 48> out{};
    for (std::size_t i = 0; i < kMainBlock.size(); ++i)
        out[i] = kMainBlock[i].keycode;
    return out;
}();

constexpr std::array<std::uint32_t, 4> kLevelMods{0, WaylandKeymap::kShiftMask, WaylandKeymap::kLevelThreeMask,
                                                  WaylandKeymap::kShiftMask | WaylandKeymap::kLevelThreeMask};

// Compositors re-serialise an uploaded keymap but keep its section names.
constexpr std::string_view kKeycodesMarker = "xkb_keycodes \"scnferry\"";

std::string keysymName(std::uint32_t keysym)
{
    char name[64];
    if (xkb_keysym_get_name(keysym, name, sizeof name) <= 0)
        std::snprintf(name, sizeof name, "0x%08x", keysym);
    return name;
}

// XKB key names are at most four characters: "K9" .. "K255".
std::string keyName(std::uint32_t keycode)
{
    return "<K" + std::to_string(keycode) + ">";
}

} // namespace

std::uint32_t keysymFor(char32_t c)
{
    // Control characters would get function keysyms (BackSpace for 0x08);
    // a character key must type the character itself.
    if (c >= 0x20 && c != 0x7F) {
        const xkb_keysym_t sym = xkb_utf32_to_keysym(c);
        if (sym != XKB_KEY_NoSymbol && sym < 0x01000000 && xkb_keysym_to_utf32(sym) == c)
            return sym;
    }
    return 0x01000000u + static_cast<std::uint32_t>(c);
}

WaylandKeymap::WaylandKeymap() = default;

std::uint32_t WaylandKeymap::namedKeycode(core::NamedKey key)
{
    switch (key) {
    case core::NamedKey::Return: return kReturn;
    case core::NamedKey::Tab: return kTab;
    case core::NamedKey::BackSpace: return kBackSpace;
    case core::NamedKey::Escape: return kEscape;
    case core::NamedKey::Delete: return kDelete;
    }
    return kReturn;
}

std::uint32_t WaylandKeymap::controlKeycode()
{
    return kControl;
}

std::uint32_t WaylandKeymap::silentKeycode()
{
    return kSilent;
}

std::uint32_t WaylandKeymap::markerKeycode()
{
    return kMarker;
}

std::uint32_t WaylandKeymap::markerKeysym() const
{
    return kMarkerBase + m_generation % kMarkerCount;
}

bool WaylandKeymap::isOwnKeymap(std::string_view text)
{
    return text.find(kKeycodesMarker) != std::string_view::npos;
}

std::size_t WaylandKeymap::characterKeyCount()
{
    return kSlots;
}

std::span<const std::uint32_t> WaylandKeymap::characterKeycodes()
{
    return kCharacterKeycodes;
}

std::u32string WaylandKeymap::usOrderedAscii()
{
    std::u32string out;
    for (const MainKey &k : kMainBlock) {
        for (const char32_t c : k.us) {
            if (c)
                out += c;
        }
    }
    return out;
}

std::u32string WaylandKeymap::preparedCharacters(std::string_view locale)
{
    const std::string_view language = locale.substr(0, locale.find_first_of("_.@"));
    const auto range = [](std::u32string &s, char32_t first, char32_t last) {
        for (char32_t c = first; c <= last; ++c)
            s += c;
    };
    std::u32string out;
    for (const std::string_view cyrillic : {"ru", "uk", "be", "bg", "sr", "mk", "kk", "ky", "mn", "tg"}) {
        if (language == cyrillic) {
            range(out, 0x0410, 0x044F); // А..я
            out += U"ЁёЄєІіЇїҐґЎўЈјЉљЊњЋћЏџ№€";
            return out;
        }
    }
    if (language == "el") {
        range(out, 0x0391, 0x03A1);
        range(out, 0x03A3, 0x03A9);
        range(out, 0x03AA, 0x03CE); // accented capitals end, then the small letters
        out += U"ΆΈΉΊΌΎΏΐ€";
        return out;
    }
    if (language == "ja") {
        range(out, 0x30A1, 0x30FA); // katakana
        out += U"ー・、。「」";
        return out;
    }
    // Latin-script languages, and the fallback: every Latin-1 character, the
    // euro sign and the ohm sign of component labels (Latin-1 has the micro
    // and degree signs): the 98 levels ASCII leaves.
    range(out, 0x00A0, 0x00FF);
    out += U"€Ω";
    return out;
}

WaylandKeymap::Key WaylandKeymap::keyOfSlot(std::size_t slot)
{
    const std::size_t pair = slot / (2 * kMainKeys); // 0: levels 1-2, 1: levels 3-4
    const std::size_t inPair = slot % (2 * kMainKeys);
    const std::size_t level = pair * 2 + inPair % 2;
    return {kMainBlock[inPair / 2].keycode, kLevelMods[level]};
}

std::optional<WaylandKeymap::Key> WaylandKeymap::keyFor(char32_t c) const
{
    if (c == U' ')
        return Key{kSpace, 0};
    const auto it = m_slotOf.find(c);
    if (it == m_slotOf.end())
        return std::nullopt;
    return keyOfSlot(it->second);
}

std::optional<std::uint32_t> WaylandKeymap::keycodeFor(char32_t c) const
{
    if (const auto key = keyFor(c))
        return key->keycode;
    return std::nullopt;
}

std::optional<std::size_t> WaylandKeymap::takeSlot(Clock::time_point now) const
{
    // A never used level first (the keymap only grows), else the least
    // recently used one whose grace period is over.
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < kSlots; ++i) {
        const Slot &s = m_slots[i];
        if (s.ch == 0)
            return i;
        if (s.lastUse + kGrace <= now && (!best || s.lastUse < m_slots[*best].lastUse))
            best = i;
    }
    return best;
}

std::size_t WaylandKeymap::admit(std::span<const core::KeyStroke> strokes, Clock::time_point now, bool *changed)
{
    bool anyChange = false;
    std::size_t n = 0;
    for (; n < strokes.size(); ++n) {
        const core::KeyStroke &stroke = strokes[n];
        if (stroke.kind == core::KeyStroke::Kind::Named || stroke.ch == U' ')
            continue;
        std::size_t slot = 0;
        if (const auto it = m_slotOf.find(stroke.ch); it != m_slotOf.end()) {
            slot = it->second;
        } else {
            const std::optional<std::size_t> free = takeSlot(now);
            if (!free)
                break;
            slot = *free;
            Slot &s = m_slots[slot];
            if (s.ch != 0)
                m_slotOf.erase(s.ch);
            s.ch = stroke.ch;
            m_slotOf[stroke.ch] = slot;
            anyChange = true;
        }
        m_slots[slot].lastUse = now;
    }
    if (changed)
        *changed = anyChange;
    return n;
}

void WaylandKeymap::preload(std::u32string_view characters)
{
    for (const char32_t c : characters) {
        if (keyFor(c))
            continue;
        const std::optional<std::size_t> slot = takeSlot(Clock::time_point::min());
        if (!slot || m_slots[*slot].ch != 0)
            return; // only never-used levels: preloading never evicts
        m_slots[*slot] = {c, Clock::time_point::min()};
        m_slotOf[c] = *slot;
    }
}

void WaylandKeymap::markUsed(std::span<const core::KeyStroke> strokes, Clock::time_point now)
{
    for (const core::KeyStroke &stroke : strokes) {
        if (stroke.kind == core::KeyStroke::Kind::Named)
            continue;
        if (const auto it = m_slotOf.find(stroke.ch); it != m_slotOf.end())
            m_slots[it->second].lastUse = std::max(m_slots[it->second].lastUse, now);
    }
}

std::optional<WaylandKeymap::Clock::time_point> WaylandKeymap::nextRecycle() const
{
    std::optional<Clock::time_point> oldest;
    for (const Slot &s : m_slots) {
        if (s.ch == 0)
            return std::nullopt;
        if (!oldest || s.lastUse < *oldest)
            oldest = s.lastUse;
    }
    return *oldest + kGrace;
}

std::string WaylandKeymap::text() const
{
    std::string out;
    out.reserve(8192);
    out += "xkb_keymap {\n";

    out += std::string(kKeycodesMarker) + " {\n";
    out += "    minimum = 8;\n    maximum = 255;\n";
    for (std::uint32_t k = kMinKeycode; k <= kMaxKeycode; ++k)
        out += "    " + keyName(k) + " = " + std::to_string(k) + ";\n";
    out += "};\n";

    // Four levels on Shift and Mod5 (the real modifier, so no key has to
    // bind a virtual one). Caps Lock is part of the type and changes no
    // level: consumed, it capitalises nothing either.
    out += "xkb_types \"scnferry\" {\n"
           "    include \"complete\"\n"
           "    type \"SCNFERRY\" {\n"
           "        modifiers = Shift+Lock+Mod5;\n"
           "        map[Shift] = Level2;\n"
           "        map[Lock] = Level1;\n"
           "        map[Shift+Lock] = Level2;\n"
           "        map[Mod5] = Level3;\n"
           "        map[Mod5+Lock] = Level3;\n"
           "        map[Shift+Mod5] = Level4;\n"
           "        map[Shift+Lock+Mod5] = Level4;\n"
           "        level_name[Level1] = \"1\";\n"
           "        level_name[Level2] = \"2\";\n"
           "        level_name[Level3] = \"3\";\n"
           "        level_name[Level4] = \"4\";\n"
           "    };\n"
           "};\n";

    out += "xkb_compatibility \"scnferry\" {\n"
           "    include \"complete\"\n"
           "    interpret Control_L {\n"
           "        action = SetMods(modifiers=Control);\n"
           "    };\n"
           "};\n";

    out += "xkb_symbols \"scnferry\" {\n";
    const auto key = [&out](std::uint32_t keycode, const std::string &syms) {
        out += "    key " + keyName(keycode) + " { type = \"SCNFERRY\", symbols[Group1] = [ " + syms + " ] };\n";
    };
    key(kEscape, "Escape");
    key(kBackSpace, "BackSpace");
    key(kTab, "Tab");
    key(kReturn, "Return");
    key(kControl, "Control_L");
    key(kSpace, "space");
    key(kDelete, "Delete");
    key(kMarker, keysymName(markerKeysym()));
    for (std::size_t k = 0; k < kMainKeys; ++k) {
        std::string syms;
        bool any = false;
        for (std::size_t level = 0; level < kLevels; ++level) {
            const std::size_t slot = (level / 2) * 2 * kMainKeys + k * 2 + level % 2;
            const char32_t c = m_slots[slot].ch;
            any = any || c != 0;
            syms += (level ? ", " : "") + (c ? keysymName(keysymFor(c)) : std::string("NoSymbol"));
        }
        if (any)
            key(kMainBlock[k].keycode, syms);
    }
    out += "    modifier_map Control { " + keyName(kControl) + " };\n";
    out += "};\n";

    out += "};\n";
    return out;
}

} // namespace platform::wayland
