// SPDX-License-Identifier: MIT
#include "windows/keyboard.h"

#include "core/error.h"
#include "core/texts.h"

namespace win {

namespace {

// The scan code is derived from the virtual key, so programs that read scan codes still see the
// key. extra carries KEYEVENTF_EXTENDEDKEY, which only Delete sets.
INPUT key(WORD vk, bool up, DWORD extra = 0)
{
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = extra | (up ? KEYEVENTF_KEYUP : 0);
    return in;
}

// With KEYEVENTF_UNICODE the virtual key stays 0 and the UTF-16 unit itself goes in wScan.
INPUT unit(char16_t u, bool up)
{
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wScan = u;
    in.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
    return in;
}

// extra is reset on every call. The return after the switch covers a value outside the
// enumeration.
WORD namedKey(core::NamedKey k, DWORD &extra)
{
    extra = 0;
    switch (k) {
    case core::NamedKey::Return: return VK_RETURN;
    case core::NamedKey::Tab: return VK_TAB;
    case core::NamedKey::BackSpace: return VK_BACK;
    case core::NamedKey::Escape: return VK_ESCAPE;
    case core::NamedKey::Delete: extra = KEYEVENTF_EXTENDEDKEY; return VK_DELETE;
    }
    return VK_RETURN;
}

// Always four digits, from bits 15 down to 0, and higher bits are dropped. For example, 0x1B gives
// "U+001B".
std::u16string hex(char32_t c)
{
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    std::u16string out = u"U+";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[(c >> shift) & 0xF];
    return out;
}

} // namespace

std::vector<INPUT> inputsFor(std::span<const core::KeyStroke> strokes, const KeyLookup &lookup)
{
    std::vector<INPUT> out;
    // Two events per stroke is exact for plain characters and named keys. Surrogate pairs and Ctrl
    // strokes grow the vector past it.
    out.reserve(strokes.size() * 2);
    for (const core::KeyStroke &s : strokes) {
        switch (s.kind) {
        case core::KeyStroke::Kind::Char:
            // For U+1F600, v is 0xF600, high is 0xD800+0x3D=0xD83D and low is 0xDC00+0x200=0xDE00.
            // Both downs precede both ups, so the pair is never split by a key-up.
            if (s.ch > 0xFFFF) {
                const char32_t v = s.ch - 0x10000;
                const auto high = static_cast<char16_t>(0xD800 + (v >> 10));
                const auto low = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
                out.push_back(unit(high, false));
                out.push_back(unit(low, false));
                out.push_back(unit(high, true));
                out.push_back(unit(low, true));
            } else {
                out.push_back(unit(static_cast<char16_t>(s.ch), false));
                out.push_back(unit(static_cast<char16_t>(s.ch), true));
            }
            break;
        case core::KeyStroke::Kind::Named: {
            DWORD extra = 0;
            const WORD vk = namedKey(s.key, extra);
            out.push_back(key(vk, false, extra));
            out.push_back(key(vk, true, extra));
            break;
        }
        case core::KeyStroke::Kind::Ctrl: {
            // A character beyond U+FFFF has no VkKeyScanExW lookup and is treated as having no
            // key.
            const SHORT scan = s.ch <= 0xFFFF ? lookup(static_cast<char16_t>(s.ch)) : -1;
            // Only keys reached with Shift or nothing: an AltGr level would
            // turn Ctrl into AltGr and type the character itself.
            if (scan == -1 || (scan >> 8) & ~1) {
                std::u16string what = u"Ctrl+";
                what += static_cast<char16_t>(s.ch);
                // The code shown is the character minus 0x40: Ctrl+M ('M' is 0x4D) reports U+000D.
                throw core::RuntimeError(core::err::Untypable,
                                         u"the keyboard layout has no key for " + what + u" (" + hex(s.ch - 0x40) +
                                             u" received)");
            }
            const auto vk = static_cast<WORD>(scan & 0xFF);
            const bool shift = (scan >> 8) & 1;
            // Modifiers go down outermost first and come up in reverse: Control, Shift, key down,
            // key up, Shift, Control.
            out.push_back(key(VK_CONTROL, false));
            if (shift)
                out.push_back(key(VK_SHIFT, false));
            out.push_back(key(vk, false));
            out.push_back(key(vk, true));
            if (shift)
                out.push_back(key(VK_SHIFT, true));
            out.push_back(key(VK_CONTROL, true));
            break;
        }
        }
    }
    return out;
}

KeyLookup foregroundLayout()
{
    // With no foreground window, thread 0 yields the calling thread's layout. The layout is
    // captured now, so later changes to the focus do not affect the returned lookup.
    const HWND fg = GetForegroundWindow();
    const HKL layout = GetKeyboardLayout(fg ? GetWindowThreadProcessId(fg, nullptr) : 0);
    return [layout](char16_t c) { return VkKeyScanExW(static_cast<wchar_t>(c), layout); };
}

void sendInputs(std::span<INPUT> inputs)
{
    // An empty list makes no system call and cannot throw.
    if (inputs.empty())
        return;
    const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    // Any count short of the full list throws, including a partial send.
    if (sent != inputs.size())
        throw core::RuntimeError(
            core::err::KeyboardFailed,
            u"Windows refused the keystrokes (" + texts::decimal(sent) + u" of " +
                texts::decimal(static_cast<long long>(inputs.size())) +
                u" taken). The window that has the focus probably runs as administrator: "
                u"run ScnFerry as administrator too, or scan into another window.");
}

} // namespace win
