// SPDX-License-Identifier: MIT
#include "core/command_line.h"

#include "core/error.h"
#include "core/texts.h"

#include <charconv>
#include <cmath>

namespace core {

namespace {

[[noreturn]] void overflow()
{
    throw RuntimeError(err::Overflow, u"Overflow");
}

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n';
}

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

char16_t upper(char16_t c)
{
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

int digitValue(char16_t c, int radix)
{
    int v = -1;
    if (isDigit(c))
        v = c - u'0';
    else if (c >= u'a' && c <= u'f')
        v = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
        v = c - u'A' + 10;
    return v < radix ? v : -1;
}

// &H and &O literals: their digits make an unsigned value that, like the
// runtime's integer literals, is read as a 16-bit or 32-bit two's-complement
// number when it fits there ("&HFFFF" is -1).
double radixValue(std::u16string_view digits, int radix)
{
    std::uint64_t value = 0;
    bool any = false;
    for (char16_t c : digits) {
        const int d = digitValue(c, radix);
        if (d < 0)
            break;
        any = true;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
        if (value > 0xFFFFFFFFull)
            overflow();
    }
    if (!any)
        return 0;
    if (value <= 0xFFFF)
        return static_cast<double>(static_cast<std::int16_t>(static_cast<std::uint16_t>(value)));
    return static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
}

} // namespace

double Val(std::u16string_view text)
{
    std::u16string s;
    s.reserve(text.size());
    for (char16_t c : text)
        if (!isBlank(c))
            s += c;
    std::size_t i = 0;
    const std::size_t n = s.size();

    if (n >= 2 && s[0] == u'&') {
        const char16_t r = upper(s[1]);
        if (r == u'H')
            return radixValue(std::u16string_view(s).substr(2), 16);
        if (r == u'O')
            return radixValue(std::u16string_view(s).substr(2), 8);
        if (isDigit(s[1]))
            return radixValue(std::u16string_view(s).substr(1), 8);
        return 0;
    }

    // Collect the longest prefix that reads as a decimal number and convert
    // it exactly with from_chars, which reads a point whatever the locale
    // (strtod would read "3.5" as 3 under a comma locale).
    std::string number;
    bool negative = false;
    if (i < n && (s[i] == u'+' || s[i] == u'-'))
        negative = s[i++] == u'-';
    bool digits = false;
    while (i < n && isDigit(s[i])) {
        number += static_cast<char>(s[i++]);
        digits = true;
    }
    if (i < n && s[i] == u'.') {
        number += '.';
        ++i;
        while (i < n && isDigit(s[i])) {
            number += static_cast<char>(s[i++]);
            digits = true;
        }
    }
    if (!digits)
        return 0;
    if (i < n && (upper(s[i]) == u'E' || upper(s[i]) == u'D')) {
        std::size_t j = i + 1;
        std::string exponent = "e";
        if (j < n && (s[j] == u'+' || s[j] == u'-'))
            exponent += static_cast<char>(s[j++]);
        bool expDigits = false;
        while (j < n && isDigit(s[j])) {
            exponent += static_cast<char>(s[j++]);
            expDigits = true;
        }
        if (expDigits)
            number += exponent;
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
    if (ec == std::errc::result_out_of_range) {
        // Too small is zero; too large is the runtime's overflow.
        if (number.find("e-") == std::string::npos)
            overflow();
        v = 0;
    } else if (ec != std::errc() || std::isinf(v)) {
        overflow();
    }
    return negative ? -v : v;
}

std::int16_t ToInteger(double value)
{
    if (std::isnan(value))
        overflow();
    const double r = std::nearbyint(value); // the default rounding mode: half to even
    if (r < -32768.0 || r > 32767.0)
        overflow();
    return static_cast<std::int16_t>(r);
}

std::u16string_view Trim(std::u16string_view text)
{
    while (!text.empty() && text.front() == u' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == u' ')
        text.remove_suffix(1);
    return text;
}

CommandLine ParseCommandLine(std::u16string_view text)
{
    CommandLine line;
    std::u16string_view portText;
    const std::size_t comma = text.find(u',');
    if (comma != std::u16string_view::npos) {
        portText = text.substr(0, comma);
        line.PortSettings = std::u16string(text.substr(comma + 1));
    } else {
        line.showUsage = true;
    }
    // A USB scanner has no COM number on Linux: a port text that begins
    // with '/' names the device itself.
    if (!portText.empty() && portText.front() == u'/')
        line.PortPath = std::u16string(portText);
    else
        line.PortNum = ToInteger(Val(portText));
    return line;
}

std::u16string PortText(std::int16_t portNum, std::u16string_view portPath)
{
    if (!portPath.empty())
        return std::u16string(portPath);
    return u"COM" + texts::decimal(portNum);
}

} // namespace core
