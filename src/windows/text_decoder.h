// SPDX-License-Identifier: MIT
#pragma once

#include "windows/code_page.h"

#include <string>
#include <string_view>

namespace win {

// Received bytes to text, read by read: UTF-8 where a read is valid UTF-8,
// else the legacy code page. A UTF-8 or double-byte character split across
// two reads is held until its rest arrives, so it stays whole.
class TextDecoder {
public:
    explicit TextDecoder(WinCodePage legacy) : m_legacy(legacy) {}
    std::u16string decode(std::string_view bytes);
    // Whatever is held, decided now (the port is closing).
    std::u16string flush();
    void reset() { m_held.clear(); }

private:
    WinCodePage m_legacy;
    std::string m_held;
};

// Length of an incomplete UTF-8 sequence at the end of `bytes` (0..3).
std::size_t incompleteUtf8Tail(std::string_view bytes);

} // namespace win
