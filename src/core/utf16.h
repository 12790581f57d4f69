// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

// The core's text is UTF-16, as both editions' toolkits hold it.
namespace core {

// UTF-16 to UTF-8 (a lone surrogate becomes U+FFFD), and back (each byte
// that starts no valid sequence becomes U+FFFD).
std::string toUtf8(std::u16string_view text);
std::u16string fromUtf8(std::string_view text);

// Without the blanks (space, tab, line ends, form feed) at either end.
std::u16string_view trimmed(std::u16string_view text);

} // namespace core
