// SPDX-License-Identifier: MIT
#pragma once

#include "core/serial_settings.h"

#include <windows.h>

namespace win {

// Puts baud rate, parity, data and stop bits into a DCB and sets the rest as
// a receive-only scanner line needs it: binary, no flow control, no
// character replaced or dropped, DTR and RTS asserted (many scanners send
// only then).
void applySettings(const core::SerialSettings &settings, DCB &dcb);

} // namespace win
