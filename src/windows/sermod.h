// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <string>

// The program state the handlers share, for the whole run.
namespace SerMod {

inline std::int16_t PortNum = 0;
inline std::u16string PortPath;     // a device path given instead of a number
inline std::u16string PortSettings;
inline bool PortIsOpen = false;
// The icon record, filled at every minimise, reused for every removal.
inline NOTIFYICONDATAW TrayIconData{};

// "COM3", or the device path.
std::u16string PortText();

// The argument text of the process's command line, without the program.
std::u16string CommandText();
// The same, from a whole command line: what follows the program's name,
// which ends at its closing quote or at the first blank.
std::u16string argumentText(std::u16string_view commandLine);

void ShowUsage();
void ParseCommandLine(std::u16string_view text);

// Start-up: the command line, the window (whose load opens the port), the
// icon; then the event loop. Returns the exit status.
int Main();

} // namespace SerMod
