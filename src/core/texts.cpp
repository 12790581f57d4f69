// SPDX-License-Identifier: MIT
#include "core/texts.h"

#include "core/error.h"
#include "core/utf16.h"

#include <array>

namespace texts {

std::u16string decimal(long long value)
{
    const std::string s = std::to_string(value);
    // to_string yields only ASCII digits and '-', so widening each char to char16_t is exact.
    return std::u16string(s.begin(), s.end());
}

std::u16string UsageText()
{
    // The spaces are part of the text: line 4 lines up under "Will open".
    static constexpr std::array<std::u16string_view, 13> lines = {
        u" Command Line:  ScnFerry Port,Baud,Parity,Data Bits,Stop Bits",
        u"",
        u" i.e ScnFerry 1,9600,N,8,1 Will open COM1 At 9600 with no parity",
        u"                           8 data bits and 1 stop bit.",
        u"",
        u" Valid Values For Parameters:",
        u" Port   = 1 - 16",
        u" Baud   = 110 - 115200",
        u" Parity = N, M, S, E, O",
        u" Data   = 7, 8",
        u" Stop   = 1, 1.5, 2",
        u"",
        u" ScnFerry types what your serial barcode scanner reads.",
    };
    std::u16string out;
    // CR LF goes between lines and none after the last; an empty entry gives a blank line.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i)
            out += u"\r\n";
        out += lines[i];
    }
    return out;
}

std::u16string PortState(std::u16string_view portText, bool open)
{
    std::u16string out = u"The port ";
    out += portText;
    out += open ? u" is open" : u" is closed";
    return out;
}

std::u16string ReceiveFailure(int number, std::u16string_view portText, std::u16string_view description)
{
    std::u16string out;
    // PortInvalid gets its own wording asking for a valid port; every other number shows the
    // description, trimmed of blanks at both ends.
    if (number == core::err::PortInvalid) {
        out = u"This port does not exist ! (";
        out += portText;
        out += u")\r\nPlease set a valid port in command line.";
    } else {
        out = u"Error while opening port (";
        out += portText;
        out += u")\r\nError Description : ";
        out += core::trimmed(description);
    }
    return out;
}

std::u16string RuntimeErrorPrompt(int number, std::u16string_view description)
{
    std::u16string out = u"Run-time error '";
    out += decimal(number);
    // Two CR LF pairs leave a blank line between heading and description: number 6 gives "Run-time
    // error '6':", a blank line, then the description.
    out += u"':\r\n\r\n";
    out += description;
    return out;
}

std::u16string TypingOverflow(std::size_t characters, std::size_t waitingLimit)
{
    // Both counts go through decimal as long long: 12 and 4096 give "12 characters received ..."
    // and "... and 4096 characters were already waiting".
    std::u16string out = decimal(static_cast<long long>(characters));
    out += u" characters received were not typed: the scanner sends faster than the desktop takes keys, and ";
    out += decimal(static_cast<long long>(waitingLimit));
    out += u" characters were already waiting. Slow the scanner down or check its baud rate.";
    return out;
}

} // namespace texts
