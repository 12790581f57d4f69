// SPDX-License-Identifier: MIT
#include "core/byte_decoder.h"
#include "core/utf16.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace core {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// What a lead byte promises: the sequence length and the range its second
// byte must fall in (the narrow ranges exclude overlong forms, surrogates and
// code points above U+10FFFF). Length 0: the byte cannot start a sequence.
struct LeadInfo {
    std::size_t length;
    std::uint8_t secondMin;
    std::uint8_t secondMax;
};

LeadInfo leadInfo(std::uint8_t b)
{
    if (b < 0x80)
        return {1, 0, 0};
    if (b >= 0xC2 && b <= 0xDF)
        return {2, 0x80, 0xBF};
    if (b == 0xE0)
        return {3, 0xA0, 0xBF};
    if (b == 0xED)
        return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF)
        return {3, 0x80, 0xBF};
    if (b == 0xF0)
        return {4, 0x90, 0xBF};
    if (b == 0xF4)
        return {4, 0x80, 0x8F};
    if (b >= 0xF1 && b <= 0xF3)
        return {4, 0x80, 0xBF};
    return {0, 0, 0};
}

std::uint8_t byteAt(std::string_view bytes, std::size_t i)
{
    return static_cast<std::uint8_t>(bytes[i]);
}

enum class Match { Complete, Truncated, Invalid };

// Checks the sequence starting at bytes[pos] against its lead byte.
Match matchSequence(std::string_view bytes, std::size_t pos, const LeadInfo &lead)
{
    if (lead.length == 0)
        return Match::Invalid;
    for (std::size_t i = 1; i < lead.length; ++i) {
        if (pos + i >= bytes.size())
            return Match::Truncated;
        const std::uint8_t b = byteAt(bytes, pos + i);
        const bool ok = i == 1 ? (b >= lead.secondMin && b <= lead.secondMax) : (b >= 0x80 && b <= 0xBF);
        if (!ok)
            return Match::Invalid;
    }
    return Match::Complete;
}

std::size_t asciiPrefix(std::string_view bytes)
{
    const char *p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, sizeof word);
        if (word & 0x8080808080808080ULL)
            break;
    }
    while (i < n && static_cast<std::uint8_t>(p[i]) < 0x80)
        ++i;
    return i;
}

// How far `bytes` is valid UTF-8: `complete` bytes of whole characters, then
// either the end, a valid but incomplete sequence, or an invalid one.
struct Utf8Scan {
    std::size_t complete = 0;
    bool invalid = false;
};

Utf8Scan scanUtf8(std::string_view bytes)
{
    Utf8Scan scan;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        pos += asciiPrefix(bytes.substr(pos));
        if (pos == bytes.size())
            break;
        const LeadInfo lead = leadInfo(byteAt(bytes, pos));
        const Match m = matchSequence(bytes, pos, lead);
        if (m == Match::Invalid)
            scan.invalid = true;
        if (m != Match::Complete)
            break;
        pos += lead.length;
    }
    scan.complete = pos;
    return scan;
}

// One past the line's CR or LF; 0 when the line goes on.
std::size_t lineEnd(std::string_view bytes)
{
    const auto it = std::find_if(bytes.begin(), bytes.end(), [](char c) { return c == '\r' || c == '\n'; });
    return it == bytes.end() ? 0 : static_cast<std::size_t>(it - bytes.begin()) + 1;
}

bool isControl(std::uint8_t b)
{
    return b < 0x20 || b == 0x7F;
}

void appendAscii(std::string_view ascii, std::u16string &out)
{
    out.append(ascii.begin(), ascii.end());
}

// `bytes` is validated UTF-8 (scanUtf8 or matchSequence said so); a leading
// U+FEFF is text like any other.
void appendUtf8(std::string_view bytes, std::u16string &out)
{
    out += fromUtf8(bytes);
}

} // namespace

ByteDecoder::ByteDecoder(std::unique_ptr<LegacyCodePage> legacy) : m_legacy(std::move(legacy)) {}

ByteDecoder::~ByteDecoder() = default;
ByteDecoder::ByteDecoder(ByteDecoder &&) noexcept = default;
ByteDecoder &ByteDecoder::operator=(ByteDecoder &&) noexcept = default;

std::u16string ByteDecoder::decode(std::string_view bytes)
{
    // Only held bytes need the copy; the common case decodes in place.
    std::string joined;
    if (!m_held.empty()) {
        joined = std::exchange(m_held, {});
        joined.append(bytes);
        bytes = joined;
    }
    if (!m_legacy)
        return decodeUtf8Only(bytes, false);

    std::u16string out;
    out.reserve(bytes.size() + 8);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::string_view rest = bytes.substr(pos);
        if (m_lineIsLegacy) {
            pos += decodeLegacyLine(rest, false, out);
            continue;
        }
        const std::size_t ascii = asciiPrefix(rest);
        appendAscii(rest.substr(0, ascii), out);
        pos += ascii;
        if (ascii == rest.size())
            break;
        rest = rest.substr(ascii);

        const std::size_t end = lineEnd(rest);
        std::string_view region = end == 0 ? rest : rest.substr(0, end);
        const bool cut = region.size() > kDecideAfter;
        if (cut)
            region = region.substr(0, kDecideAfter);
        const Utf8Scan scan = scanUtf8(region);
        if (scan.invalid) {
            m_lineIsLegacy = true;
        } else if (cut) {
            appendUtf8(region.substr(0, scan.complete), out);
            pos += scan.complete;
        } else if (end != 0) {
            appendUtf8(region, out);
            pos += region.size();
        } else {
            m_held = std::string(rest);
            pos = bytes.size();
        }
    }
    return out;
}

std::size_t ByteDecoder::decodeLegacyLine(std::string_view bytes, bool complete, std::u16string &out)
{
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t b = byteAt(bytes, i);
        if (!isControl(b))
            continue;
        // The control ends the run before it: an unfinished character there
        // is given up, whatever follows.
        if (i > runStart)
            m_legacy->decode(bytes.substr(runStart, i - runStart), true, out, m_lineReplaced);
        out.push_back(b);
        runStart = i + 1;
        if (b == '\r' || b == '\n') {
            endLine();
            return i + 1;
        }
    }
    if (runStart < bytes.size()) {
        const std::string_view run = bytes.substr(runStart);
        const std::size_t held = m_legacy->decode(run, complete, out, m_lineReplaced);
        if (!complete && held > 0)
            m_held = std::string(run.substr(run.size() - held));
    }
    return bytes.size();
}

std::u16string ByteDecoder::decodeUtf8Only(std::string_view bytes, bool complete)
{
    std::u16string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t ascii = asciiPrefix(bytes.substr(pos));
        appendAscii(bytes.substr(pos, ascii), out);
        pos += ascii;
        if (pos == bytes.size())
            break;
        const LeadInfo lead = leadInfo(byteAt(bytes, pos));
        const Match m = matchSequence(bytes, pos, lead);
        if (m == Match::Complete) {
            appendUtf8(bytes.substr(pos, lead.length), out);
            pos += lead.length;
        } else if (m == Match::Truncated && !complete) {
            // The rest may arrive with the next read.
            m_held = std::string(bytes.substr(pos));
            break;
        } else {
            // Only the lead is given up; the bytes after it get their own
            // chance, as a new sequence or as replacements of their own.
            out.push_back(kReplacement);
            ++m_replaced;
            ++pos;
        }
    }
    return out;
}

bool ByteDecoder::hasPendingTail() const
{
    return !m_held.empty();
}

bool ByteDecoder::lineOpen() const
{
    return !m_held.empty() || m_lineIsLegacy || m_lineReplaced > 0;
}

std::u16string ByteDecoder::flush()
{
    const std::string held = std::exchange(m_held, {});
    std::u16string out;
    if (!m_legacy) {
        out = decodeUtf8Only(held, true);
    } else if (!held.empty()) {
        const Utf8Scan scan = scanUtf8(held);
        if (!m_lineIsLegacy && !scan.invalid && scan.complete == held.size()) {
            appendUtf8(held, out);
        } else {
            m_lineIsLegacy = true;
            decodeLegacyLine(held, true, out);
        }
    }
    endLine();
    return out;
}

void ByteDecoder::reset()
{
    m_held.clear();
    m_lineIsLegacy = false;
    m_lineReplaced = 0;
}

std::size_t ByteDecoder::takeReplaced()
{
    return std::exchange(m_replaced, 0);
}

std::string ByteDecoder::legacyName() const
{
    return m_legacy ? m_legacy->name() : std::string();
}

void ByteDecoder::endLine()
{
    m_replaced += std::exchange(m_lineReplaced, 0);
    m_lineIsLegacy = false;
}

} // namespace core
