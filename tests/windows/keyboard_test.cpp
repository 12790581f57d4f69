// SPDX-License-Identifier: MIT
#include "windows/keyboard.h"

#include "core/error.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One event as the test reads it: a UTF-16 unit or a virtual key, down or up.
struct Ev {
    bool unicode;
    WORD code; // wScan for unicode, wVk otherwise
    bool up;
    bool extended = false;
    friend bool operator==(const Ev &, const Ev &) = default;
};

std::vector<Ev> events(const std::vector<INPUT> &inputs)
{
    std::vector<Ev> out;
    for (const INPUT &in : inputs) {
        EXPECT_EQ(in.type, static_cast<DWORD>(INPUT_KEYBOARD));
        const bool unicode = in.ki.dwFlags & KEYEVENTF_UNICODE;
        if (unicode) {
            EXPECT_EQ(in.ki.wVk, 0);
        }
        out.push_back({unicode, unicode ? in.ki.wScan : in.ki.wVk, (in.ki.dwFlags & KEYEVENTF_KEYUP) != 0,
                       (in.ki.dwFlags & KEYEVENTF_EXTENDEDKEY) != 0});
    }
    return out;
}

// A US layout for the few characters the Ctrl strokes need.
SHORT usLayout(char16_t c)
{
    switch (c) {
    case u']': return VK_OEM_6;
    case u'd': return 'D';
    case u'@': return 0x100 | '2';
    case u'^': return 0x100 | '6';
    case u'\\': return VK_OEM_5;
    default: return -1;
    }
}

std::vector<Ev> typed(std::u16string_view text, win::KeyLookup lookup = usLayout)
{
    core::KeyStrokePlanner planner;
    return events(win::inputsFor(planner.plan(text), lookup));
}

constexpr WORD Ctrl = VK_CONTROL, Shift = VK_SHIFT;

struct Case {
    const char *name;
    std::u16string text;
    std::vector<Ev> expected;
};

class KeyboardInputs : public ::testing::TestWithParam<Case> {};

TEST_P(KeyboardInputs, AreTheEventsSendInputGets)
{
    EXPECT_EQ(typed(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyboardInputs,
    ::testing::Values(
        // Key syntax characters of the old keystroke service are themselves.
        Case{"syntax_characters", u"+^",
             {{true, u'+', false}, {true, u'+', true}, {true, u'^', false}, {true, u'^', true}}},
        // Both halves go down before either comes up, so the pair arrives whole.
        Case{"surrogate_pair", u"\U0001F600",
             {{true, 0xD83D, false}, {true, 0xDE00, false}, {true, 0xD83D, true}, {true, 0xDE00, true}}},
        Case{"cr_lf_is_one_return", u"\r\n", {{false, VK_RETURN, false}, {false, VK_RETURN, true}}},
        Case{"named_keys", u"\t\b\x1B",
             {{false, VK_TAB, false}, {false, VK_TAB, true}, {false, VK_BACK, false}, {false, VK_BACK, true},
              {false, VK_ESCAPE, false}, {false, VK_ESCAPE, true}}},
        // Delete is an extended key: without the flag it is the keypad's.
        Case{"delete_is_extended", u"\x7F", {{false, VK_DELETE, false, true}, {false, VK_DELETE, true, true}}},
        Case{"gs_is_ctrl_bracket", u"\x1D",
             {{false, Ctrl, false}, {false, VK_OEM_6, false}, {false, VK_OEM_6, true}, {false, Ctrl, true}}},
        Case{"eot_is_ctrl_d", u"\x04", {{false, Ctrl, false}, {false, 'D', false}, {false, 'D', true}, {false, Ctrl, true}}},
        // NUL is Ctrl+@, which the US layout reaches with Shift.
        Case{"nul_needs_shift", std::u16string(1, u'\0'),
             {{false, Ctrl, false}, {false, Shift, false}, {false, '2', false}, {false, '2', true}, {false, Shift, true},
              {false, Ctrl, true}}}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(KeyboardInputs, CtrlCharacterWithoutKeyIsRefusedByName)
{
    try {
        typed(u"\x1D", [](char16_t) -> SHORT { return -1; });
        FAIL() << "no error";
    } catch (const core::RuntimeError &e) {
        EXPECT_EQ(e.number(), core::err::Untypable);
        EXPECT_NE(core::toUtf8(e.description()).find("Ctrl+]"), std::string::npos);
    }
}

TEST(KeyboardInputs, CtrlCharacterOnAnAltGrLevelIsRefused)
{
    // German layout: "]" is AltGr+9, and Ctrl with AltGr types "]" itself.
    EXPECT_THROW(typed(u"\x1D", [](char16_t) -> SHORT { return 0x600 | '9'; }), core::RuntimeError);
}

} // namespace
