// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Every fixed text the program shows, in one place, for both editions.
namespace texts {

// The caption of the window, the title of every box, the icon's tooltip.
inline constexpr std::u16string_view AppTitle = u"Scanferry 0.01";
inline constexpr std::u16string_view DefaultCommandLine = u"2,9600,N,8,1";
inline constexpr std::u16string_view UsingDefaults = u"Using Defaults 2,9600,N,8,1";
inline constexpr std::u16string_view PortUnavailable = u"The Port Number Specified Is Unavailable !";
// CR LF between the lines, none after the last.
inline constexpr std::u16string_view ExitQuestion = u"You are about to close Scanferry !\r\n"
                                                    u"This disables serial scanner's capture.\r\n"
                                                    u"Do you want to end Scanferry ?";

// The window's labels, buttons and the icon's menu.
inline constexpr std::u16string_view Label1 = u"Scanferry 0.01 for Serial Scanners";
inline constexpr std::u16string_view Label2 = u"Help: see the ScnFerry README";
inline constexpr std::u16string_view Label6 = u"By the ScnFerry developers";
inline constexpr std::u16string_view LbStateInitial = u"State of the port";
inline constexpr std::u16string_view CmdStStTip = u"Close or open the port";
inline constexpr std::u16string_view CmdEndTip = u"End ScnFerry";
inline constexpr std::u16string_view MnuShow = u"&Show";
inline constexpr std::u16string_view MnuExit = u"&Exit";

// The usage text, CR LF between its lines.
std::u16string UsageText();

// "The port COM3 is open" / "... is closed".
std::u16string PortState(std::u16string_view portText, bool open);

// The receive failure's prompt for error `number` on the port `portText`.
std::u16string ReceiveFailure(int number, std::u16string_view portText, std::u16string_view description);

// The runtime's own error box: "Run-time error '6':" CR LF CR LF "Overflow".
std::u16string RuntimeErrorPrompt(int number, std::u16string_view description);

// Told when a burst is refused because too much already waits to be typed.
std::u16string TypingOverflow(std::size_t characters, std::size_t waitingLimit);

// A number in decimal, as the messages show it.
std::u16string decimal(long long value);

} // namespace texts
