// SPDX-License-Identifier: MIT
#pragma once

#include "core/utf16.h"

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace core {

// The one error type of the program: a number and a description, the way the
// serial control and the other services report what went wrong.
class RuntimeError : public std::exception {
public:
    RuntimeError(int number, std::u16string description);
    // Any string type that gives its UTF-16 text (the Linux edition's QString).
    template <class Text, class = decltype(std::u16string(std::declval<const Text &>().toStdU16String()))>
    RuntimeError(int number, const Text &description) : RuntimeError(number, description.toStdU16String())
    {
    }

    int number() const noexcept { return m_number; }
    const std::u16string &description() const noexcept { return m_description; }
    // The description in UTF-8.
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    int m_number;
    std::u16string m_description;
    std::string m_what;
};

// Error numbers the program tells apart or shows.
namespace err {
inline constexpr int Overflow = 6;
inline constexpr int InvalidPropertyValue = 380;
inline constexpr int PortInvalid = 8002;       // the port does not exist
inline constexpr int PortAlreadyOpen = 8005;   // held by another program
inline constexpr int PortNotOpen = 8012;       // read or write on a closed port
inline constexpr int PortPermission = 8014;    // no permission to open it
inline constexpr int PortOpenFailed = 8015;    // any other failure to open or configure
inline constexpr int DeviceLost = 8020;        // the device went away while open
inline constexpr int KeyboardFailed = 8100;    // keystrokes could not be delivered
inline constexpr int Untypable = 8101;         // the layout has no key for some characters
} // namespace err

} // namespace core
