// SPDX-License-Identifier: MIT
#include "windows/comm_settings.h"

namespace win {

void applySettings(const core::SerialSettings &settings, DCB &dcb)
{
    dcb.BaudRate = static_cast<DWORD>(settings.baudRate);
    dcb.ByteSize = static_cast<BYTE>(settings.dataBits);
    switch (settings.parity) {
    case 'E': dcb.Parity = EVENPARITY; break;
    case 'O': dcb.Parity = ODDPARITY; break;
    case 'M': dcb.Parity = MARKPARITY; break;
    case 'S': dcb.Parity = SPACEPARITY; break;
    default: dcb.Parity = NOPARITY; break;
    }
    // Windows takes 1.5 stop bits only with 5 data bits and 2 only with 6
    // to 8 (SetCommState refuses the rest), as the UART does. A receiver
    // reads a longer stop bit correctly, so 1.5 with more data bits is
    // received with 1, and 2 with 5 data bits with 1.5.
    const bool five = settings.dataBits == 5;
    switch (settings.stopBits) {
    case core::SerialSettings::StopBits::OneAndHalf: dcb.StopBits = five ? ONE5STOPBITS : ONESTOPBIT; break;
    case core::SerialSettings::StopBits::Two: dcb.StopBits = five ? ONE5STOPBITS : TWOSTOPBITS; break;
    default: dcb.StopBits = ONESTOPBIT; break;
    }
    dcb.fBinary = TRUE;
    dcb.fParity = dcb.Parity != NOPARITY;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fNull = FALSE; // NUL characters are kept
    dcb.ErrorChar = '?'; // a parity error reads as "?", as the control did
    dcb.fErrorChar = dcb.fParity;
    dcb.fAbortOnError = FALSE;
}

} // namespace win
