// SPDX-License-Identifier: MIT
#include "core/serial_settings.h"

#include "core/utf16.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace core {

namespace {

std::optional<std::int32_t> parsePositiveInt(std::u16string_view field)
{
    if (field.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (char16_t c : field) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        if (value > 0x7FFFFFFF)
            return std::nullopt;
    }
    if (value <= 0)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

} // namespace

std::optional<SerialSettings> parseSerialSettings(std::u16string_view text)
{
    std::vector<std::u16string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(u',', start);
        fields.push_back(trimmed(text.substr(start, comma == std::u16string_view::npos ? std::u16string_view::npos : comma - start)));
        if (comma == std::u16string_view::npos)
            break;
        start = comma + 1;
    }
    if (fields.size() != 4)
        return std::nullopt;

    SerialSettings s;
    const auto baud = parsePositiveInt(fields[0]);
    if (!baud)
        return std::nullopt;
    s.baudRate = *baud;

    // ASCII only: Unicode case mapping turns U+017F (long s) into 'S'.
    const std::u16string_view parity = fields[1];
    if (parity.size() != 1 || parity.front() > 0x7F)
        return std::nullopt;
    char p = static_cast<char>(parity.front());
    if (p >= 'a' && p <= 'z')
        p = static_cast<char>(p - 'a' + 'A');
    if (p != 'N' && p != 'E' && p != 'O' && p != 'M' && p != 'S')
        return std::nullopt;
    s.parity = p;

    const auto data = parsePositiveInt(fields[2]);
    if (!data || *data < 5 || *data > 8)
        return std::nullopt;
    s.dataBits = *data;

    const std::u16string_view stop = fields[3];
    if (stop == u"1")
        s.stopBits = SerialSettings::StopBits::One;
    else if (stop == u"1.5")
        s.stopBits = SerialSettings::StopBits::OneAndHalf;
    else if (stop == u"2")
        s.stopBits = SerialSettings::StopBits::Two;
    else
        return std::nullopt;
    return s;
}

int tailWaitMs(const SerialSettings &settings)
{
    // A UTF-8 sequence has at most three more bytes; allow one extra.
    constexpr double kCharacters = 4.0;
    // FTDI-style adapters hold a short packet up to 16 ms before sending it.
    constexpr int kMinimumMs = 20;
    const double stopBits = settings.stopBits == SerialSettings::StopBits::One ? 1.0 : 2.0;
    const double bitsPerChar = 1.0 + settings.dataBits + (settings.parity == 'N' ? 0.0 : 1.0) + stopBits;
    const double ms = std::ceil(kCharacters * bitsPerChar * 1000.0 / settings.baudRate);
    // Anything slower than a few seconds is not a real line; cap it.
    return std::clamp(static_cast<int>(std::min(ms, 5000.0)), kMinimumMs, 5000);
}

} // namespace core
