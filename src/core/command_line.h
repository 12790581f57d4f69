// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace core {

// The runtime's numeric-prefix conversion: blanks, tabs and line feeds are
// skipped anywhere, reading stops at the first character that cannot
// continue a number, and a text with no leading number is 0. Understands a
// sign, a decimal point (whatever the locale), an exponent with E or D, and
// the radix prefixes &H (hexadecimal) and &O (octal). Throws Overflow (6)
// for a value too large for a double.
double Val(std::u16string_view text);

// Assignment of a number to a 16-bit integer: round half to even, then
// Overflow (6) outside -32768..32767.
std::int16_t ToInteger(double value);

// The runtime's Trim: leading and trailing spaces only.
std::u16string_view Trim(std::u16string_view text);

// What the command line says.
struct CommandLine {
    std::int16_t PortNum = 0;    // n of COMn; 0 when a device path is given
    std::u16string PortPath;     // the device path, when the port text begins with '/'
    std::u16string PortSettings; // "baud,parity,data,stop" as typed
    bool showUsage = false;      // there was no comma: the usage text is due
};

// Splits a trimmed command line at its first comma into the port and the
// settings. Without a comma the port is 0, the settings are empty and
// showUsage is set. Throws Overflow (6) for a port number outside the
// 16-bit range.
CommandLine ParseCommandLine(std::u16string_view text);

// The port as messages show it: "COM3", or the device path.
std::u16string PortText(std::int16_t portNum, std::u16string_view portPath);

} // namespace core
