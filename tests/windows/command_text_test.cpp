// SPDX-License-Identifier: MIT
#include "windows/sermod.h"

#include <gtest/gtest.h>

namespace {

TEST(ArgumentText, IsWhatFollowsTheProgramsName)
{
    const std::pair<std::u16string, std::u16string> table[] = {
        {u"ScnFerry.exe 3,9600,N,8,1", u"3,9600,N,8,1"},
        // A quoted path may hold blanks; the name ends at its closing quote.
        {u"\"C:\\Program Files\\ScnFerry\\ScnFerry.exe\" 3,9600,N,8,1", u"3,9600,N,8,1"},
        {u"\"C:\\Program Files\\ScnFerry.exe\"3,9600", u"3,9600"},
        {u"ScnFerry.exe\t  12,110,E,7,2  ", u"12,110,E,7,2  "},
        // Quotes around the argument are part of it, as the runtime gave it.
        {u"ScnFerry.exe \"3,9600,N,8,1\"", u"\"3,9600,N,8,1\""},
        {u"ScnFerry.exe", u""},
        {u"\"C:\\Program Files\\ScnFerry.exe\"", u""},
        {u"\"unterminated", u""},
        {u"", u""},
    };
    for (const auto &[line, args] : table)
        EXPECT_EQ(SerMod::argumentText(line), args) << std::string(line.begin(), line.end());
}

} // namespace
