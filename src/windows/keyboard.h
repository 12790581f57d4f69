// SPDX-License-Identifier: MIT
#pragma once

#include "core/keystroke_plan.h"

#include <windows.h>

#include <functional>
#include <span>
#include <vector>

namespace win {

// A character's key in the target's layout, as VkKeyScanExW gives it: the
// virtual key in the low byte, the shift state (1 Shift, 2 Ctrl, 4 Alt) in
// the high byte, -1 when the layout has no key for it.
using KeyLookup = std::function<SHORT(char16_t)>;

// The SendInput events for keystrokes. Characters go as KEYEVENTF_UNICODE
// (one down/up per UTF-16 unit, so a surrogate pair arrives whole); named
// keys as their virtual keys; a Ctrl stroke holds Control around the key the
// layout has for the character. Throws Untypable (8101) for a Ctrl stroke
// whose character no key of the layout has.
std::vector<INPUT> inputsFor(std::span<const core::KeyStroke> strokes, const KeyLookup &lookup);

// The layout of the window that has the keyboard focus.
KeyLookup foregroundLayout();

// Sends the events; throws KeyboardFailed (8100) when the system takes
// fewer than were sent: a window of higher integrity (an elevated program)
// has the focus and refuses them.
void sendInputs(std::span<INPUT> inputs);

} // namespace win
