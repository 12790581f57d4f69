// SPDX-License-Identifier: MIT
#include "platform/qt_text.h"
#include "platform/keyboard/remote/remote_keys.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <vector>

using platform::remote::KeyEvent;
using platform::remote::planKeyEvents;
using platform::uinput::LayoutKeys;

namespace {

// The keymap a compositor would send for these layouts (evdev rules), read
// as the seat's keymap is read.
LayoutKeys layoutOf(const char *layouts, std::uint32_t group = 0)
{
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> ctx(
        xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES), &xkb_context_unref);
    const xkb_rule_names names{"evdev", "pc105", layouts, "", ""};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_names(ctx.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS),
        &xkb_keymap_unref);
    if (!keymap)
        throw std::runtime_error(std::string("no keymap for ") + layouts);
    const char *name = xkb_keymap_layout_get_name(keymap.get(), group);
    QString why;
    auto keys = LayoutKeys::fromKeymap(keymap.get(), group, QString::fromUtf8(name), &why);
    if (!keys)
        throw std::runtime_error(why.toStdString());
    return *keys;
}

std::vector<KeyEvent> chord(std::initializer_list<std::uint16_t> mods, std::uint16_t key)
{
    std::vector<KeyEvent> out;
    for (const std::uint16_t m : mods)
        out.push_back({m, true});
    out.push_back({key, true});
    out.push_back({key, false});
    for (auto it = std::rbegin(mods); it != std::rend(mods); ++it)
        out.push_back({*it, false});
    return out;
}

// Keys pressed and released in turn with the same modifiers held around them all.
std::vector<KeyEvent> run(std::initializer_list<std::uint16_t> mods, std::initializer_list<std::uint16_t> keys)
{
    std::vector<KeyEvent> out;
    for (const std::uint16_t m : mods)
        out.push_back({m, true});
    for (const std::uint16_t k : keys) {
        out.push_back({k, true});
        out.push_back({k, false});
    }
    for (auto it = std::rbegin(mods); it != std::rend(mods); ++it)
        out.push_back({*it, false});
    return out;
}

std::vector<KeyEvent> join(std::initializer_list<std::vector<KeyEvent>> parts)
{
    std::vector<KeyEvent> all;
    for (const auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

constexpr std::uint16_t Shift = KEY_LEFTSHIFT;
constexpr std::uint16_t AltGr = KEY_RIGHTALT;

struct PlanCase {
    const char *what;
    const char *layouts;
    std::uint32_t group;
    QString text;
    std::vector<KeyEvent> events;
    QString missing;
};

void PrintTo(const PlanCase &c, std::ostream *os)
{
    *os << c.what;
}

class RemotePlan : public testing::TestWithParam<PlanCase> {};

TEST_P(RemotePlan, PressesTheKeyAndExactlyItsModifiers)
{
    const PlanCase &c = GetParam();
    core::KeyStrokePlanner planner;
    const auto strokes = planner.plan(platform::u16(c.text));
    const auto plan = planKeyEvents(strokes, layoutOf(c.layouts, c.group));
    EXPECT_EQ(plan.events, c.events);
    EXPECT_EQ(plan.missing, c.missing);
}

INSTANTIATE_TEST_SUITE_P(
    Plans, RemotePlan,
    testing::Values(
        // Shift stays down over the run of shifted characters
        PlanCase{"us_shifted", "us", 0, QStringLiteral("aB+c"),
                 join({chord({}, KEY_A), run({Shift}, {KEY_B, KEY_EQUAL}), chord({}, KEY_C)}), {}},
        // the main row's key, never the keypad's (without Num Lock it moves the cursor)
        PlanCase{"us_not_the_keypad", "us", 0, QStringLiteral("*7"),
                 join({chord({Shift}, KEY_8), chord({}, KEY_7)}), {}},
        // a compositor choosing by keysym typed these as 'z' and 'x'
        PlanCase{"gb_angle_brackets", "gb", 0, QStringLiteral("<>"),
                 run({Shift}, {KEY_COMMA, KEY_DOT}), {}},
        PlanCase{"de_altgr", "de", 0, QStringLiteral("@{\\~|"),
                 run({AltGr}, {KEY_Q, KEY_7, KEY_MINUS, KEY_RIGHTBRACE, KEY_102ND}), {}},
        // from AltGr to Shift: AltGr up before Shift goes down
        PlanCase{"de_level_changes", "de", 0, QStringLiteral("@A@"),
                 {{AltGr, true}, {KEY_Q, true}, {KEY_Q, false}, {AltGr, false}, {Shift, true},
                  {KEY_A, true}, {KEY_A, false}, {Shift, false}, {AltGr, true}, {KEY_Q, true},
                  {KEY_Q, false}, {AltGr, false}},
                 {}},
        PlanCase{"de_letters", "de", 0, QStringLiteral("zy\u00c4\u00df"),
                 join({chord({}, KEY_Y), chord({}, KEY_Z), chord({Shift}, KEY_APOSTROPHE),
                       chord({}, KEY_MINUS)}),
                 {}},
        // the dead circumflex is no '^'; the euro sign on AltGr+E is
        PlanCase{"de_dead_key_refused", "de", 0, QStringLiteral("\u20ac^"), {},
                 QStringLiteral("^")},
        PlanCase{"fr_azerty", "fr", 0, QStringLiteral("a$@1"),
                 join({chord({}, KEY_Q), chord({}, KEY_RIGHTBRACE), chord({AltGr}, KEY_0),
                       chord({Shift}, KEY_1)}),
                 {}},
        // the second group of a two-layout keymap, with the first group's space bar
        PlanCase{"ru_second_group", "us,ru", 1, QStringLiteral("\u0444 \u0424"),
                 join({chord({}, KEY_A), chord({}, KEY_SPACE), chord({Shift}, KEY_A)}), {}},
        // modifiers are up before Return, and at the end of every scan
        PlanCase{"released_before_return", "us", 0, QStringLiteral("A\rB"),
                 join({chord({Shift}, KEY_A), chord({}, KEY_ENTER), chord({Shift}, KEY_B)}), {}},
        PlanCase{"ru_has_no_latin", "us,ru", 1, QStringLiteral("a"), {}, QStringLiteral("a")},
        PlanCase{"line_ends_and_tab", "us", 0, QStringLiteral("1\r\n2\t"),
                 join({chord({}, KEY_1), chord({}, KEY_ENTER), chord({}, KEY_2),
                       chord({}, KEY_TAB)}),
                 {}},
        PlanCase{"group_separator", "de", 0, QStringLiteral("A\x1d"),
                 join({chord({Shift}, KEY_A), chord({KEY_LEFTCTRL, AltGr}, KEY_9)}), {}},
        PlanCase{"named_keys", "us", 0, QStringLiteral("\b\x1b\x7f"),
                 join({chord({}, KEY_BACKSPACE), chord({}, KEY_ESC), chord({}, KEY_DELETE)}), {}},
        // the euro sign's key on US is above 255, which XWayland drops
        PlanCase{"outside_the_layout", "us", 0, QStringLiteral("A\u00c4B\u6f22\u00c4\u20acC"), {},
                 QStringLiteral("\u00c4\u6f22\u20ac")},
        // scans of the same burst around a refused one are typed, in order
        PlanCase{"refused_scan_among_others", "us", 0,
                 QStringLiteral("1\r\u00c42\r3\r\U0001F600"),
                 join({chord({}, KEY_1), chord({}, KEY_ENTER), chord({}, KEY_3),
                       chord({}, KEY_ENTER)}),
                 QStringLiteral("\u00c4\U0001F600")}),
    [](const testing::TestParamInfo<PlanCase> &param) { return std::string(param.param.what); });

// With pasting on: what no key has goes onto the clipboard, and Shift+Insert
// (by key code) pastes it between the typed keys.
struct PastePlanCase {
    const char *what;
    const char *layouts;
    std::uint32_t group;
    QString text;
    std::vector<KeyEvent> events;
    std::vector<platform::remote::Paste> pastes;
    QString missing;
};

} // namespace

namespace platform::remote {
void PrintTo(const Paste &p, std::ostream *os)
{
    *os << "[" << p.at << ", " << p.after << ") \"" << p.text.toStdString() << "\"";
}
} // namespace platform::remote

namespace {

void PrintTo(const PastePlanCase &c, std::ostream *os)
{
    *os << c.what;
}

class RemotePastePlan : public testing::TestWithParam<PastePlanCase> {};

TEST_P(RemotePastePlan, PastesWhatNoKeyHasInPlace)
{
    const PastePlanCase &c = GetParam();
    core::KeyStrokePlanner planner;
    const auto strokes = planner.plan(platform::u16(c.text));
    const auto plan = planKeyEvents(strokes, layoutOf(c.layouts, c.group), true);
    EXPECT_EQ(plan.events, c.events);
    EXPECT_EQ(plan.pastes, c.pastes);
    EXPECT_EQ(plan.missing, c.missing);
}

const std::vector<KeyEvent> PasteChord = chord({Shift}, KEY_INSERT);

INSTANTIATE_TEST_SUITE_P(
    Plans, RemotePastePlan,
    testing::Values(
        // the paste key's events are [at, after); what follows, its Shift's
        // release first, waits until the text was taken
        PastePlanCase{"us_run_between_keys", "us", 0, QStringLiteral("x\u00c4\u20ac\U0001F600y"),
                      join({chord({}, KEY_X), PasteChord, chord({}, KEY_Y)}),
                      {{2, 5, QStringLiteral("\u00c4\u20ac\U0001F600")}}, {}},
        // typed characters between two runs go into the one paste
        PastePlanCase{"us_one_paste_per_stretch", "us", 0, QStringLiteral("a\u00c4b\u00dfc"),
                      join({chord({}, KEY_A), PasteChord, chord({}, KEY_C)}),
                      {{2, 5, QStringLiteral("\u00c4b\u00df")}}, {}},
        // a key with a meaning of its own is never pasted: two pastes around Tab
        PastePlanCase{"us_tab_between_runs", "us", 0, QStringLiteral("\u00c4\t\u00df\r"),
                      join({PasteChord, chord({}, KEY_TAB), PasteChord, chord({}, KEY_ENTER)}),
                      {{0, 3, QStringLiteral("\u00c4")}, {6, 9, QStringLiteral("\u00df")}}, {}},
        // Shift held for a capital stays down into the paste key
        PastePlanCase{"us_shift_kept", "us", 0, QStringLiteral("A\u00c4"),
                      {{Shift, true}, {KEY_A, true}, {KEY_A, false}, {KEY_INSERT, true},
                       {KEY_INSERT, false}, {Shift, false}},
                      {{3, 5, QStringLiteral("\u00c4")}}, {}},
        // from AltGr to the paste key's Shift
        PastePlanCase{"de_dead_keys_pasted", "de", 0, QStringLiteral("@^"),
                      {{AltGr, true}, {KEY_Q, true}, {KEY_Q, false}, {AltGr, false}, {Shift, true},
                       {KEY_INSERT, true}, {KEY_INSERT, false}, {Shift, false}},
                      {{3, 7, QStringLiteral("^")}}, {}},
        // a control character cannot be pasted: Ctrl+] without a ']' key
        // refuses its scan, the next scan is still pasted
        PastePlanCase{"ru_ctrl_refused", "us,ru", 1, QStringLiteral("\x1d\r\u0444a\r"),
                      join({chord({}, KEY_A), PasteChord, chord({}, KEY_ENTER)}),
                      {{2, 5, QStringLiteral("a")}}, QStringLiteral("]")}),
    [](const testing::TestParamInfo<PastePlanCase> &param) { return std::string(param.param.what); });

// After a hold, typing resumes from the stroke of the next press: the paste
// key's is the first character it pastes, so the whole run is planned again.
TEST(RemotePastePlan, ThePasteKeyNamesTheRunsFirstStroke)
{
    core::KeyStrokePlanner planner;
    const auto strokes = planner.plan(platform::u16(QStringLiteral("x\u00c4\u20acy")));
    const auto plan = planKeyEvents(strokes, layoutOf("us"), true);
    EXPECT_EQ(plan.strokeOfPress, (std::vector<std::size_t>{0, 1, 3}));
}

// Typing that resumes after a hold plans again from the stroke of the next
// key: every press must name its own stroke, refused scans skipped.
TEST(RemotePlan, EachKeyNamesTheStrokeItTypes)
{
    core::KeyStrokePlanner planner;
    const auto strokes = planner.plan(platform::u16(QStringLiteral("aB\r\u00c4\r\x1d\r\n")));
    const auto plan = planKeyEvents(strokes, layoutOf("us"));
    // a, B, Return | Ä Return (refused) | Ctrl+], Return (the LF joins it)
    EXPECT_EQ(plan.strokeOfPress, (std::vector<std::size_t>{0, 1, 2, 5, 6}));
}

TEST(RemoteLayout, NamesTheGroupAsTheDesktopDoes)
{
    EXPECT_EQ(layoutOf("us,de", 1).name(), QStringLiteral("German"));
    EXPECT_EQ(layoutOf("us").name(), QStringLiteral("English (US)"));
}

} // namespace
