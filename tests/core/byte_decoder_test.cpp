// SPDX-License-Identifier: MIT
// The line decision of the byte decoder, with no code page (UTF-8 only) or a
// small double-byte one of the test's own; the real code pages are tested
// where the platform provides them.
#include "core/byte_decoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

using core::ByteDecoder;

namespace {

// A byte from 0x80 up leads a character of two bytes, U+4E00 + (lead - 0x80)
// * 256 + trail; a lead with nothing after it is undecodable. Records every
// run it is given, so that a control byte reaching it shows.
class DoubleByte : public core::LegacyCodePage {
public:
    explicit DoubleByte(std::vector<std::string> *runs) : m_runs(runs) {}
    std::string name() const override { return "double-byte"; }
    std::size_t decode(std::string_view run, bool complete, std::u16string &out, std::size_t &replaced) override
    {
        if (m_runs)
            m_runs->emplace_back(run);
        for (std::size_t i = 0; i < run.size(); ++i) {
            const auto b = static_cast<unsigned char>(run[i]);
            if (b < 0x80) {
                out.push_back(b);
            } else if (i + 1 < run.size()) {
                out.push_back(static_cast<char16_t>(0x4E00 + (b - 0x80) * 256 + static_cast<unsigned char>(run[++i])));
            } else if (!complete) {
                return 1;
            } else {
                out.push_back(0xFFFD);
                ++replaced;
            }
        }
        return 0;
    }

private:
    std::vector<std::string> *m_runs;
};

ByteDecoder doubleByte(std::vector<std::string> *runs = nullptr)
{
    return ByteDecoder(std::make_unique<DoubleByte>(runs));
}

ByteDecoder utf8Only()
{
    return ByteDecoder(nullptr);
}

std::u16string decodeAll(ByteDecoder d, std::string_view bytes)
{
    std::u16string out = d.decode(bytes);
    return out + d.flush();
}

struct Case {
    const char *name;
    bool legacy; // the double-byte code page behind it, else none
    std::string bytes;
    std::u16string expected;
    std::size_t replaced;
};

class DecodeLine : public testing::TestWithParam<Case> {};

TEST_P(DecodeLine, GivesTextAndReplacements)
{
    const Case &c = GetParam();
    ByteDecoder d = c.legacy ? doubleByte() : utf8Only();
    std::u16string got = d.decode(c.bytes);
    got += d.flush();
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(d.takeReplaced(), c.replaced);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DecodeLine,
    testing::Values(
        Case{"Utf8OnlyReplacesEachInvalidByte", false, "a\x93\x8C\xC3\xA4\xE2\x82\r", u"a\uFFFD\uFFFD\u00E4\uFFFD\uFFFD\r", 4},
        Case{"Utf8OnlyTruncatedAtEnd", false, "ok\xF0\x9F\x98", u"ok\uFFFD\uFFFD\uFFFD", 3},
        Case{"Utf8OnlyKeepsNul", false, std::string("a\0b", 3), std::u16string(u"a\0b", 3), 0},
        Case{"FourByteIsSurrogatePair", true, "\xF0\x9F\x98\x80\r", u"\U0001F600\r", 0},
        Case{"ByteOrderMarkIsText", true, "\xEF\xBB\xBF" "A", u"\uFEFFA", 0},
        Case{"ValidUtf8LineStaysUtf8", true, "\xE6\xBC\xA2 \xC3\xA4\r", u"\u6F22 \u00E4\r", 0},
        // The line is not UTF-8, so its valid pair is no UTF-8 either.
        Case{"InvalidUtf8SendsTheWholeLineToTheCodePage", true, "\xC3\xA4\x93\x41\r", u"\u91A4\u6141\r", 0},
        Case{"LinesDecidedApart", true, "\xC3\xA4\r\x81\x41\r\xC3\xA4\n", u"\u00E4\r\u4F41\r\u00E4\n", 0},
        // A control ends the run before it: the lead cut short is replaced.
        Case{"ControlCutsALeadShort", true, "\x81\x1D\x82\x41\r", u"\uFFFD\x1D\u5041\r", 1},
        Case{"LoneLeadAtTheEndOfTheLine", true, "9\x81\x41\x82", u"9\u4F41\uFFFD", 1}),
    [](const testing::TestParamInfo<Case> &p) { return std::string(p.param.name); });

// The text does not depend on how the bytes arrived: cut anywhere, or one
// byte at a time.
TEST(ByteDecoder, TextIsTheSameWhereverTheReadsAreCut)
{
    const struct {
        bool legacy;
        std::string bytes;
    } samples[] = {
        {false, "A\xC3\xA4\x93\xF0\x9F\x98\x80\r\xE2\x82"},
        {true, "A\xC3\xA4" "B\xE2\x82\xAC" "C\xF0\x9F\x98\x80" "D\r"},
        {true, "A\x81\x41\x82\x42\x1D\x83\x43\r\xE6\xBC\xA2\r\x84"},
    };
    for (const auto &s : samples) {
        auto fresh = [&] { return s.legacy ? doubleByte() : utf8Only(); };
        const std::u16string whole = decodeAll(fresh(), s.bytes);
        for (std::size_t cut = 0; cut <= s.bytes.size(); ++cut) {
            ByteDecoder d = fresh();
            std::u16string got = d.decode(std::string_view(s.bytes).substr(0, cut));
            got += d.decode(std::string_view(s.bytes).substr(cut));
            got += d.flush();
            EXPECT_EQ(got, whole) << "cut at " << cut;
        }
        ByteDecoder d = fresh();
        std::u16string trickled;
        for (const char c : s.bytes)
            trickled += d.decode(std::string_view(&c, 1));
        EXPECT_EQ(trickled + d.flush(), whole) << "byte at a time";
    }
}

TEST(ByteDecoder, ControlsNeverReachTheCodePage)
{
    std::vector<std::string> runs;
    decodeAll(doubleByte(&runs), "\x81\x41\x1D\x82\x42\x04\x7F\x83\x43\r");
    for (const std::string &run : runs)
        for (const char c : run)
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << "control in a run";
    EXPECT_FALSE(runs.empty());
}

TEST(ByteDecoder, LegacyLineGoesOutAtOnceAndHoldsOnlyAnIncompleteCharacter)
{
    ByteDecoder d = doubleByte();
    EXPECT_EQ(d.decode("AB\x81\x41\x82"), u"AB\u4F41");
    EXPECT_TRUE(d.hasPendingTail());
    EXPECT_EQ(d.decode("\x42\xC3\xA4"), u"\u5042\u91A4") << "the line stays legacy until it ends";
    EXPECT_FALSE(d.hasPendingTail());
    EXPECT_TRUE(d.lineOpen());
    EXPECT_EQ(d.flush(), u"");
    EXPECT_FALSE(d.lineOpen());
    EXPECT_EQ(d.decode("\xC3\xA4\r"), u"\u00E4\r");
}

TEST(ByteDecoder, Utf8IsHeldUntilTheLineEndsOrOutgrowsTheDecision)
{
    ByteDecoder d = doubleByte();
    EXPECT_EQ(d.decode("ID \xC3\xA4"), u"ID ") << "ASCII is the same in both and goes at once";
    EXPECT_TRUE(d.lineOpen());
    EXPECT_EQ(d.decode("x\r9"), u"\u00E4x\r9");
    EXPECT_FALSE(d.lineOpen());

    std::string longLine;
    std::u16string text;
    while (longLine.size() < ByteDecoder::kDecideAfter + 9) {
        longLine += "\xE6\xBC\xA2";
        text += u'\u6F22';
    }
    const std::u16string early = d.decode(longLine);
    EXPECT_GE(early.size(), (ByteDecoder::kDecideAfter - 3) / 3) << "decided without its end";
    EXPECT_EQ(early + d.flush(), text);
}

TEST(ByteDecoder, ResetForgetsHeldBytesAndTheLine)
{
    ByteDecoder d = doubleByte();
    d.decode("\x81\x41\x82");
    d.reset();
    EXPECT_FALSE(d.lineOpen());
    EXPECT_EQ(d.decode("\xC3\xA4\r"), u"\u00E4\r");
    EXPECT_EQ(d.legacyName(), "double-byte");
    EXPECT_EQ(utf8Only().legacyName(), "");
}

} // namespace
