// SPDX-License-Identifier: MIT
#include "core/error.h"
#include "core/keystroke_plan.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using core::KeyStroke;
using core::NamedKey;

// One character stroke per code point. A u32 string keeps a character beyond the BMP as one
// element, as the planner is expected to.
std::vector<core::KeyStroke> chars(std::u32string_view s)
{
    std::vector<core::KeyStroke> v;
    for (char32_t c : s)
        v.push_back(core::KeyStroke::character(c));
    return v;
}

// Joins expected stroke sequences, such as chars(U"1") + Return.
std::vector<core::KeyStroke> operator+(std::vector<core::KeyStroke> a, const std::vector<core::KeyStroke> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const auto Return = std::vector<core::KeyStroke>{core::KeyStroke::named(core::NamedKey::Return)};

TEST(KeyStrokePlanner, EveryPrintableCharacterStandsForItself)
{
    // The old key syntax made these into modifiers, Enter or errors.
    core::KeyStrokePlanner p;
    // ASCII punctuation, accented letters, symbols and CJK each become one character stroke, with
    // no key syntax of their own.
    EXPECT_EQ(p.plan(u"+^%~(){}[]A1 é€Ω漢"), chars(U"+^%~(){}[]A1 é€Ω漢"));
}

TEST(KeyStrokePlanner, ControlCharacters)
{
    const struct {
        const char16_t *in;
        std::vector<core::KeyStroke> out;
    } cases[] = {
        {u"1\r", chars(U"1") + Return},
        {u"1\n", chars(U"1") + Return},
        {u"1\r\n2", chars(U"1") + Return + chars(U"2")},
        {u"\n\r", Return + Return},
        {u"\r\r\n", Return + Return},
        {u"\t\b\x1b\x7f",
         {core::KeyStroke::named(core::NamedKey::Tab), core::KeyStroke::named(core::NamedKey::BackSpace),
          core::KeyStroke::named(core::NamedKey::Escape), core::KeyStroke::named(core::NamedKey::Delete)}},
        {u"\x1d\x1e\x04\x01\x1a", // GS RS EOT SOH SUB
         {core::KeyStroke::ctrl(U']'), core::KeyStroke::ctrl(U'^'), core::KeyStroke::ctrl(U'd'),
          core::KeyStroke::ctrl(U'a'), core::KeyStroke::ctrl(U'z')}},
        {u"\0x", {core::KeyStroke::ctrl(U'@'), core::KeyStroke::character(U'x')}},
    };
    for (const auto &c : cases) {
        core::KeyStrokePlanner p;
        // A string_view of a C string stops at its first NUL, so a case beginning with NUL is
        // given its length of 2 explicitly.
        const std::u16string_view in = c.in[0] == 0 ? std::u16string_view(c.in, 2) : std::u16string_view(c.in);
        EXPECT_EQ(p.plan(in), c.out) << core::toUtf8(in);
    }
}

TEST(KeyStrokePlanner, CrLfSplitAcrossBurstsIsOneReturn)
{
    // One planner for all three calls: a CR at the end of a burst makes a leading LF of the next
    // burst vanish.
    core::KeyStrokePlanner p;
    EXPECT_EQ(p.plan(u"12\r"), chars(U"12") + Return);
    EXPECT_EQ(p.plan(u"\n3"), chars(U"3"));
    // Only the LF right after the CR is swallowed. This LF follows "3", so it is a Return of its
    // own.
    EXPECT_EQ(p.plan(u"\n"), Return);
}

TEST(KeyStrokePlanner, CharactersBeyondTheBmpAreOneStrokeAndLoneSurrogatesAreReplaced)
{
    core::KeyStrokePlanner p;
    EXPECT_EQ(p.plan(u"a\U0001F600b"), chars(U"a\U0001F600b"));
    const char16_t lone[] = {0xD800, u'x'};
    // A high surrogate with no low one after it becomes U+FFFD, and the following character is
    // kept.
    EXPECT_EQ(p.plan(std::u16string_view(lone, 2)), chars(U"\uFFFDx"));
}

} // namespace
