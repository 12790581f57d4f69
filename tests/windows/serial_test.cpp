// SPDX-License-Identifier: MIT
#include "windows/code_page.h"
#include "windows/comm_settings.h"

#include "core/serial_settings.h"

#include <gtest/gtest.h>

namespace {

// Names are found as bare numbers, as Windows names with any case, or as labels; an unknown name,
// a number that is not a known code page, a number with trailing letters, or an empty name gives
// nullopt.
TEST(CodePageByName, KnowsNumbersWindowsNamesAndLabels)
{
    const std::pair<const char *, std::optional<unsigned>> table[] = {
        {"1252", 1252u},      {"windows-1252", 1252u}, {"CP932", 932u},        {"Shift_JIS", 932u},
        {"utf-8", 65001u},    {"Latin1", 28591u},      {"nonsense", std::nullopt}, {"cp99999", std::nullopt},
        {"12x", std::nullopt}, {"", std::nullopt},
    };
    for (const auto &[name, cp] : table)
        EXPECT_EQ(win::codePageByName(name), cp) << name;
}

TEST(WinCodePage, DecodesTheLegacyText)
{
    win::WinCodePage cp(1252);
    std::u16string out;
    std::size_t replaced = 0;
    // The return value counts the bytes left undecoded at the end of the input; 0 here, since
    // every byte of code page 1252 stands alone.
    EXPECT_EQ(cp.decode("\xC4pfel \x80", true, out, replaced), 0u);
    EXPECT_EQ(out, u"Äpfel €");
    EXPECT_EQ(replaced, 0u);
}

TEST(WinCodePage, HoldsALeadByteUntilItsTrailArrives)
{
    win::WinCodePage cp(932);
    std::u16string out;
    std::size_t replaced = 0;
    // "東" is 0x93 0x8C in Shift_JIS.
    EXPECT_EQ(cp.decode("A\x93", false, out, replaced), 1u);
    EXPECT_EQ(out, u"A");
    EXPECT_EQ(cp.decode("\x93\x8C", true, out, replaced), 0u);
    EXPECT_EQ(out, u"A東");
}

TEST(WinCodePage, ALoneLeadByteAtTheEndOfALineIsReplacedAndCounted)
{
    win::WinCodePage cp(932);
    std::u16string out;
    std::size_t replaced = 0;
    // With the last argument true nothing can follow, so the held lead byte becomes U+FFFD and is
    // counted in replaced.
    cp.decode("A\x93", true, out, replaced);
    EXPECT_EQ(out, u"A\uFFFD");
    EXPECT_EQ(replaced, 1u);
}

TEST(CommSettings, LineSettingsReachTheDcb)
{
    struct Row {
        const char16_t *text;
        DWORD baud;
        BYTE parity, data, stop;
    };
    const Row table[] = {
        {u"9600,N,8,1", 9600, NOPARITY, 8, ONESTOPBIT},
        {u"115200,e,7,2", 115200, EVENPARITY, 7, TWOSTOPBITS},
        {u"1200,O,5,1.5", 1200, ODDPARITY, 5, ONE5STOPBITS},
        // Combinations SetCommState refuses become the nearest it takes.
        {u"9600,N,8,1.5", 9600, NOPARITY, 8, ONESTOPBIT},
        {u"1200,N,5,2", 1200, NOPARITY, 5, ONE5STOPBITS},
        {u"300,M,7,1", 300, MARKPARITY, 7, ONESTOPBIT},
        {u"250000,S,8,1", 250000, SPACEPARITY, 8, ONESTOPBIT},
    };
    for (const Row &r : table) {
        // The flags are set beforehand so the test shows that applySettings clears them itself
        // rather than relying on a zeroed DCB.
        DCB dcb{};
        // Whatever the driver left in the DCB, flow control must go.
        dcb.fOutxCtsFlow = dcb.fOutX = dcb.fInX = TRUE;
        dcb.fNull = TRUE;
        win::applySettings(*core::parseSerialSettings(r.text), dcb);
        EXPECT_EQ(dcb.BaudRate, r.baud);
        EXPECT_EQ(dcb.Parity, r.parity);
        EXPECT_EQ(dcb.ByteSize, r.data);
        EXPECT_EQ(dcb.StopBits, r.stop);
        // fParity must be on exactly when the parity is not NOPARITY.
        EXPECT_EQ(dcb.fParity, r.parity != NOPARITY ? 1u : 0u);
        EXPECT_EQ(dcb.fOutxCtsFlow | dcb.fOutX | dcb.fInX | dcb.fNull, 0u);
        EXPECT_EQ(dcb.fBinary, 1u);
    }
}

} // namespace
