// SPDX-License-Identifier: MIT
#include "core/keystroke_plan.h"

namespace core {

namespace {

bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

} // namespace

std::vector<KeyStroke> KeyStrokePlanner::plan(std::u16string_view text)
{
    std::vector<KeyStroke> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Work on code points; a lone surrogate becomes U+FFFD rather than
        // half a character.
        char32_t c = text[i];
        if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            // A surrogate pair becomes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = U+1F600, and both units are consumed.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
            c = U'\uFFFD';
        }
        // The flag from the last character, possibly from the previous call, is read before it is
        // overwritten; any character other than CR clears it, so only an LF directly after a CR is
        // swallowed.
        const bool afterCR = m_afterCR;
        m_afterCR = (c == U'\r');
        switch (c) {
        case U'\r':
            out.push_back(KeyStroke::named(NamedKey::Return));
            continue;
        case U'\n':
            if (!afterCR)
                out.push_back(KeyStroke::named(NamedKey::Return));
            continue;
        case U'\t':
            out.push_back(KeyStroke::named(NamedKey::Tab));
            continue;
        case U'\b':
            out.push_back(KeyStroke::named(NamedKey::BackSpace));
            continue;
        case 0x1B:
            out.push_back(KeyStroke::named(NamedKey::Escape));
            continue;
        case 0x7F:
            out.push_back(KeyStroke::named(NamedKey::Delete));
            continue;
        default:
            break;
        }
        if (c < 0x20) {
            // Any other C0 control maps to the key 0x40 above it: 0x01 gives 'A', lowered to 'a',
            // so Ctrl+a; 0x1D gives ']', which stays as it is; 0x00 gives Ctrl+@.
            char32_t base = c + 0x40;
            if (base >= U'A' && base <= U'Z')
                base = base - U'A' + U'a';
            out.push_back(KeyStroke::ctrl(base));
        } else {
            out.push_back(KeyStroke::character(c));
        }
    }
    return out;
}

} // namespace core
