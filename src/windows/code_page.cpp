// SPDX-License-Identifier: MIT
#include "windows/code_page.h"

#include "windows/services.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>

namespace win {

// Spaces are dropped and ASCII letters lowered first, so "Windows-1252" and "CP 1252" are matched
// as "windows-1252" and "cp1252"; the label table is tried before any number is read.
std::optional<unsigned> codePageByName(std::string_view name)
{
    std::string n;
    for (char c : name)
        if (c != ' ')
            n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static constexpr std::pair<std::string_view, unsigned> labels[] = {
        {"utf-8", 65001},     {"utf8", 65001},       {"shift_jis", 932}, {"shift-jis", 932}, {"sjis", 932},
        {"gbk", 936},         {"gb2312", 936},       {"big5", 950},      {"euc-kr", 949},    {"latin1", 28591},
        {"iso-8859-1", 28591}, {"iso-8859-15", 28605}, {"koi8-r", 20866}, {"ibm437", 437},
    };
    for (const auto &[label, cp] : labels)
        if (n == label)
            return cp;
    // At most one prefix is stripped, the first that matches: "cp1252" leaves "1252",
    // "windows-1252" leaves "1252".
    std::string_view digits = n;
    for (std::string_view prefix : {"windows-", "cp", "ibm"})
        if (digits.starts_with(prefix)) {
            digits.remove_prefix(prefix.size());
            break;
        }
    unsigned cp = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp);
    // The digits must fill the rest of the name: "1252x", an empty remainder, zero, a value too
    // big for unsigned, or a code page the system lacks all give nullopt.
    if (ec != std::errc() || end != digits.data() + digits.size() || cp == 0 || !IsValidCodePage(cp))
        return std::nullopt;
    return cp;
}

WinCodePage::WinCodePage(unsigned codePage) : m_codePage(codePage) {}

WinCodePage WinCodePage::fromEnvironment()
{
    // A set but empty variable counts as unset and is not reported.
    if (const char *env = std::getenv("SCNFERRY_ENCODING"); env && *env) {
        if (const auto cp = codePageByName(env))
            return WinCodePage(*cp);
        toStderr(u"ScnFerry: SCNFERRY_ENCODING names no code page this system has; using the ANSI code page.");
    }
    return WinCodePage(GetACP());
}

std::string WinCodePage::name() const
{
    return "cp" + std::to_string(m_codePage);
}

namespace {

// Length of one character starting at `p`: 2 for a lead byte of a
// double-byte code page, else 1.
std::size_t charLength(unsigned cp, std::string_view run, std::size_t p)
{
    return IsDBCSLeadByteEx(cp, static_cast<BYTE>(run[p])) ? 2 : 1;
}

// The converter is called twice, first for the length and then into the grown end of out, so
// earlier text is kept. With MB_ERR_INVALID_CHARS any invalid byte makes the first call return 0,
// leaving out untouched. An empty input returns early because a zero length cannot be converted.
bool convert(unsigned cp, std::string_view bytes, std::u16string &out, DWORD flags)
{
    if (bytes.empty())
        return true;
    const int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0)
        return false;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n));
    MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()),
                        reinterpret_cast<wchar_t *>(out.data() + at), n);
    return true;
}

} // namespace

std::size_t WinCodePage::decode(std::string_view run, bool complete, std::u16string &out, std::size_t &replaced)
{
    // Walks whole characters to find where the last complete one ends. For the bytes 'A', 'B' and
    // a lead byte, end stops at 2 and the tail is 1.
    std::size_t end = 0;
    while (end < run.size()) {
        const std::size_t len = charLength(m_codePage, run, end);
        if (end + len > run.size())
            break;
        end += len;
    }
    const std::size_t tail = run.size() - end;
    // A complete run also hands a dangling lead byte to the converter.
    const std::string_view whole = complete ? run : run.substr(0, end);
    if (convert(m_codePage, whole, out, MB_ERR_INVALID_CHARS))
        return complete ? 0 : tail;
    // Something in the run is undecodable: character by character, so that
    // only the bad ones become U+FFFD.
    for (std::size_t p = 0; p < whole.size();) {
        // The min trims a lead byte at the very end of a complete run to a single byte.
        const std::size_t len = std::min(charLength(m_codePage, whole, p), whole.size() - p);
        if (!convert(m_codePage, whole.substr(p, len), out, MB_ERR_INVALID_CHARS)) {
            // Each failing character adds one U+FFFD and one count. replaced is only added to,
            // never reset here.
            out += u'\uFFFD';
            ++replaced;
        }
        p += len;
    }
    // The tail bytes are the caller's to keep and put before the next run.
    return complete ? 0 : tail;
}

} // namespace win
