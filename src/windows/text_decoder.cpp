// SPDX-License-Identifier: MIT
#include "windows/text_decoder.h"

#include <windows.h>

namespace win {

// Walks back from the end over continuation bytes to the lead byte and returns how many bytes the
// sequence still lacks room for. For example, "\xE2\x82" at the end: 0x82 is a continuation, then
// 0xE2 needs 3 bytes, and 3 > 2, so 2 is returned. A complete "\xC3\xA4", an ASCII last byte, a
// lead of 0xF8 or more, or four continuation bytes in a row all give 0.
std::size_t incompleteUtf8Tail(std::string_view bytes)
{
    // Walk back over at most three continuation bytes to a lead byte.
    const std::size_t n = bytes.size();
    for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
        const auto b = static_cast<unsigned char>(bytes[n - back]);
        if ((b & 0xC0) == 0x80)
            continue;
        const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        return need > back && b >= 0xC0 && b < 0xF8 ? back : 0;
    }
    return 0;
}

namespace {

// Appends the decoded text to `out` only when every byte is valid UTF-8. The first call only
// measures, and with MB_ERR_INVALID_CHARS it returns 0 on any invalid byte, so `out` is untouched
// on false.
bool utf8(std::string_view bytes, std::u16string &out)
{
    // Zero bytes would make the measuring call fail, and so would be wrongly reported as invalid.
    if (bytes.empty())
        return true;
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                                      nullptr, 0);
    if (n <= 0)
        return false;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                        reinterpret_cast<wchar_t *>(out.data() + at), n);
    return true;
}

// The legacy code page over a whole text, control bytes included: they
// mean the same in every code page.
std::u16string legacy(WinCodePage &cp, std::string_view bytes, bool complete, std::string &held)
{
    std::u16string out;
    std::size_t replaced = 0;
    std::size_t start = 0;
    // Runs to i == size so that the last run, which has no control byte after it, is decoded too.
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
        const bool atEnd = i == bytes.size();
        const auto b = atEnd ? 0 : static_cast<unsigned char>(bytes[i]);
        if (atEnd || b < 0x20 || b == 0x7F) {
            const std::string_view run = bytes.substr(start, i - start);
            // Only the final run may be incomplete. A lead byte cut short by a control byte is
            // replaced at once, and only what the code page leaves over at the very end goes into
            // `held`.
            const std::size_t tail = cp.decode(run, complete || !atEnd, out, replaced);
            if (atEnd && tail)
                held.assign(run.substr(run.size() - tail));
            if (!atEnd)
                out += static_cast<char16_t>(b);
            start = i + 1;
        }
    }
    return out;
}

} // namespace

std::u16string TextDecoder::decode(std::string_view bytes)
{
    // A moved-from string is valid but unspecified, hence the explicit clear.
    std::string all = std::move(m_held);
    m_held.clear();
    all.append(bytes);
    const std::size_t tail = incompleteUtf8Tail(all);
    std::u16string out;
    // If everything before an incomplete UTF-8 tail is valid, only that tail waits for the next
    // read. Otherwise the whole text, held bytes included, goes to the code page.
    if (utf8(std::string_view(all).substr(0, all.size() - tail), out)) {
        m_held = all.substr(all.size() - tail);
        return out;
    }
    return legacy(m_legacy, all, false, m_held);
}

std::u16string TextDecoder::flush()
{
    // Nothing comes after this, so the code page decodes with `complete` set, and any byte it
    // still cannot use is replaced rather than held.
    std::string all = std::move(m_held);
    m_held.clear();
    std::u16string out;
    if (utf8(all, out))
        return out;
    std::string none;
    return legacy(m_legacy, all, true, none);
}

} // namespace win
