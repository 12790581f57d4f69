// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

// The forms runtime's services as the Windows edition provides them: message
// boxes, the event pump, the immediate end, the runtime's own error box.
namespace win {

// Message-box styles the program uses, each a button set plus an icon.
enum class BoxStyle : unsigned { Ok = 0, Critical = 16, YesNoQuestion = 36, Information = 64, Warning = 48 };
enum class BoxAnswer { Ok = 1, Yes = 6, No = 7 };

// A modal box titled AppTitle. Its prompt also goes to standard error, one
// line per line of the prompt, when there is a standard error to write to.
BoxAnswer MsgBox(std::u16string_view prompt, BoxStyle style, void *owner = nullptr);

// Writes text to standard error (UTF-8, one line per line of the text).
void toStderr(std::u16string_view text);

// Dispatches the messages already queued for this thread, then returns.
// A quit request met on the way is put back for the main loop.
void DoEvents();

// Ends the process at once: no handler, no question; the system releases
// the port and the icon's owner window.
[[noreturn]] void End(unsigned status = 1);

// The runtime's own error box ("Run-time error 'n':" ...), then the
// immediate end with status 1.
[[noreturn]] void RuntimeErrorBox(int number, std::u16string_view description);

// std::u16string and the Win32 wide strings are the same UTF-16 units.
inline const wchar_t *wide(const std::u16string &s) { return reinterpret_cast<const wchar_t *>(s.c_str()); }
inline std::u16string fromWide(const wchar_t *s) { return reinterpret_cast<const char16_t *>(s); }

// The system's reason for a Win32 error code, trimmed.
std::u16string systemReason(unsigned long code);

} // namespace win
