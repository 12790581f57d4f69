// SPDX-License-Identifier: MIT
#include "core/command_line.h"
#include "core/error.h"
#include "core/texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One command line and the port number, port path, settings and usage flag expected from it, all
// written as UTF-8.
struct ParseCase {
    const char *line;
    int port;
    const char *path;
    const char *settings;
    bool usage;
};

class ParseCommandLineTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLineTest, SplitsPortAndSettings)
{
    const ParseCase c = GetParam();
    // The test strings are UTF-8, while the parser and its results are UTF-16, so both sides are
    // converted.
    const core::CommandLine line = core::ParseCommandLine(core::fromUtf8(c.line));
    EXPECT_EQ(line.PortNum, c.port);
    EXPECT_EQ(line.PortPath, core::fromUtf8(c.path));
    EXPECT_EQ(line.PortSettings, core::fromUtf8(c.settings));
    EXPECT_EQ(line.showUsage, c.usage);
}

// In these cases, spaces around the number are dropped, and an empty or non-numeric port field
// gives port 0 but keeps the settings. As 2.5 → 2 and 3.5 → 4 show, halves go to the even number.
// A single field with no comma asks for usage. A leading slash makes the first field a path with
// port 0, cut at its first comma, so "y" starts the settings.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseCommandLineTest,
    ::testing::Values(ParseCase{"3,9600,N,8,1", 3, "", "9600,N,8,1", false},
                      ParseCase{"12,110,E,7,2", 12, "", "110,E,7,2", false},
                      ParseCase{" 4 ,9600,N,8,1", 4, "", "9600,N,8,1", false},
                      ParseCase{"3,", 3, "", "", false},
                      ParseCase{",9600,N,8,1", 0, "", "9600,N,8,1", false},
                      ParseCase{"2.5,9600", 2, "", "9600", false},
                      ParseCase{"3.5,9600", 4, "", "9600", false},
                      ParseCase{"COM3,9600", 0, "", "9600", false},
                      ParseCase{"9600", 0, "", "", true},
                      ParseCase{"/dev/ttyACM0,9600,N,8,1", 0, "/dev/ttyACM0", "9600,N,8,1", false},
                      ParseCase{"/dev/serial/by-id/usb-x,y,115200,E,7,1", 0,
                                "/dev/serial/by-id/usb-x", "y,115200,E,7,1", false}));

TEST(ParseCommandLine, PortBeyond16BitsIsTheOverflowError)
{
    // 32768 and -32769 lie just outside -32768..32767, and the third line is far beyond it. Each
    // must throw runtime error 6.
    for (const char *line : {"32768,9600,N,8,1", "-32769,9600", "99999999999,1"}) {
        try {
            core::ParseCommandLine(core::fromUtf8(line));
            ADD_FAILURE() << line;
        } catch (const core::RuntimeError &e) {
            EXPECT_EQ(e.number(), 6) << line;
            EXPECT_EQ(e.description(), u"Overflow");
        }
    }
}

TEST(UsageText, ThirteenLinesJoinedByCrLfWithTheirSpaces)
{
    const std::u16string text = texts::UsageText();
    std::vector<std::u16string> lines;
    // Cuts the text at each CR LF; the piece after the last pair runs to the end of the text.
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(u"\r\n", start);
        lines.push_back(text.substr(start, end == std::u16string::npos ? end : end - start));
        if (end == std::u16string::npos)
            break;
        start = end + 2;
    }
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0], u" Command Line:  ScnFerry Port,Baud,Parity,Data Bits,Stop Bits");
    EXPECT_TRUE(lines[1].empty());
    EXPECT_TRUE(lines[4].empty());
    EXPECT_TRUE(lines[11].empty());
    // "8 data bits" stands under "Will open".
    EXPECT_EQ(lines[3].find(u'8'), lines[2].find(u"Will open"));
    // The shared column is pinned as well, so moving both lines alike still fails.
    EXPECT_EQ(lines[3].find(u'8'), 27u);
    EXPECT_EQ(lines[8], u" Parity = N, M, S, E, O");
    EXPECT_EQ(lines[10], u" Stop   = 1, 1.5, 2");
    EXPECT_EQ(lines[12], u" ScnFerry types what your serial barcode scanner reads.");
    // No line end but the CR LF pairs.
    for (const auto &line : lines)
        EXPECT_EQ(line.find_first_of(u"\r\n"), std::u16string::npos);
}

} // namespace
