// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace core {

// A parsed "baud,parity,data,stop" text.
struct SerialSettings {
    enum class StopBits { One, OneAndHalf, Two };
    std::int32_t baudRate = 9600;
    char parity = 'N';          // upper case: N E O M S
    int dataBits = 8;           // 5..8
    StopBits stopBits = StopBits::One;
};

// Accepts blanks around each field, nothing else: any positive baud rate
// (custom rates included), parity N E O M S in either case, 5 to 8 data bits,
// 1, 1.5 or 2 stop bits. Empty when the text is malformed.
std::optional<SerialSettings> parseSerialSettings(std::u16string_view text);

// How long held bytes (an incomplete character, a line not yet known to be
// UTF-8 or legacy text) wait for the rest of their line before they are
// decided: a few character times at the line's speed, but never less than
// the latency of common USB serial adapters.
int tailWaitMs(const SerialSettings &settings);

} // namespace core
