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
    switch (settings.stopBits) {
    case core::SerialSettings::StopBits::OneAndHalf: dcb.StopBits = ONE5STOPBITS; break;
    case core::SerialSettings::StopBits::Two: dcb.StopBits = TWOSTOPBITS; break;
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
