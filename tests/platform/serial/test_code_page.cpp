// SPDX-License-Identifier: MIT
#include "platform/qt_text.h"
#include "platform/serial/code_page.h"
#include "core/error.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QStringDecoder>

using core::RuntimeError;

namespace {

// Sets or unsets the locale variables for one test and restores them.
class LocaleVariables {
public:
    // Each of the four variables is changed in turn. A null argument unsets it, and any other
    // value, the empty string included, sets it. set() records the prior state before every
    // change, so the destructor can undo all four.
    LocaleVariables(const char *lcAll, const char *lcCtype, const char *lang, const char *encoding = nullptr)
    {
        set("LC_ALL", lcAll);
        set("LC_CTYPE", lcCtype);
        set("LANG", lang);
        set("SCNFERRY_ENCODING", encoding);
    }
    ~LocaleVariables()
    {
        // Each name appears once in m_saved, so the order of restoring does not matter. A variable
        // that was unset before is removed rather than set to empty, so the next test sees the
        // environment as it was.
        for (const Saved &s : m_saved) {
            if (s.wasSet)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
    }
    // Copying is deleted so that exactly one destructor restores the saved values. A copy would
    // restore them a second time, possibly over another guard's changes.
    LocaleVariables(const LocaleVariables &) = delete;
    LocaleVariables &operator=(const LocaleVariables &) = delete;

private:
    struct Saved {
        const char *name;
        QByteArray value;
        bool wasSet;
    };
    void set(const char *name, const char *value)
    {
        // The value and the flag are read before qputenv or qunsetenv runs. The flag is what tells
        // a variable set to the empty string apart from one that was never set, since qgetenv
        // gives an empty array for both.
        m_saved.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    std::vector<Saved> m_saved;
};

struct LocaleRow {
    const char *locale;
    const char *codePage;
};

// The code page follows language and script, as on the platform the
// scanners were set up for; anything unknown is Western.
TEST(CodePage, LocaleChoosesTheAnsiCodePage)
{
    // The codeset suffix (.UTF-8) never changes the expected page, but the @latin modifier does:
    // sr_RS maps to windows-1251 and sr_RS@latin to windows-1250. Empty, C, C.UTF-8 and POSIX all
    // fall back to windows-1252.
    const LocaleRow rows[] = {
        {"ja_JP.UTF-8", "Shift_JIS"},
        {"zh_CN.UTF-8", "GBK"},         {"zh_SG", "GBK"},
        {"zh_TW.UTF-8", "Big5"},        {"zh_HK", "Big5"},         {"zh_MO", "Big5"},
        {"ko_KR.UTF-8", "windows-949"},
        {"th_TH", "windows-874"},
        {"cs_CZ", "windows-1250"},      {"pl_PL.UTF-8", "windows-1250"}, {"hu_HU", "windows-1250"},
        {"sk_SK", "windows-1250"},      {"sl_SI", "windows-1250"}, {"hr_HR", "windows-1250"},
        {"ro_RO", "windows-1250"},      {"sr_RS@latin", "windows-1250"}, {"sr_RS.UTF-8@latin", "windows-1250"},
        {"ru_RU.UTF-8", "windows-1251"}, {"uk_UA", "windows-1251"}, {"bg_BG", "windows-1251"},
        {"sr_RS", "windows-1251"},      {"be_BY", "windows-1251"}, {"kk_KZ", "windows-1251"},
        {"en_US.UTF-8", "windows-1252"}, {"de_DE", "windows-1252"}, {"fr_FR", "windows-1252"},
        {"pt_BR", "windows-1252"},      {"C", "windows-1252"},     {"C.UTF-8", "windows-1252"},
        {"POSIX", "windows-1252"},      {"", "windows-1252"},
        {"el_GR.UTF-8", "windows-1253"},
        {"tr_TR.UTF-8", "windows-1254"}, {"az_AZ", "windows-1254"},
        {"he_IL", "windows-1255"},
        {"ar_EG.UTF-8", "windows-1256"}, {"fa_IR", "windows-1256"}, {"ur_PK", "windows-1256"},
        {"et_EE", "windows-1257"},      {"lv_LV", "windows-1257"}, {"lt_LT", "windows-1257"},
        {"vi_VN.UTF-8", "windows-1258"},
    };
    for (const LocaleRow &r : rows) {
        // Each POSIX name passes through localeFromPosixName before the mapping, so a row can fail
        // in either step. The row's locale is streamed into the failure message.
        const QLocale locale = platform::localeFromPosixName(QString::fromLatin1(r.locale));
        EXPECT_EQ(platform::ansiCodePageFor(locale), QByteArray(r.codePage)) << r.locale;
    }
}

struct CodePageRow {
    const char *name;
    QByteArray bytes;
    char16_t character;
};

// Every name the mapping uses is one this Qt decodes, passes the checks for
// a fallback, and means the code page it stands for.
TEST(CodePage, EveryMappedNameDecodesItsCodePage)
{
    // Each row pairs a name with bytes and the single character they must decode to. A name that
    // Qt accepts but reads as some other code page therefore fails here, not only an unknown name.
    const CodePageRow rows[] = {
        {"Shift_JIS", "\x93\x8C", 0x6771},  {"GBK", "\x80", 0x20AC},          {"Big5", "\xA3\xE1", 0x20AC},
        {"windows-949", "\x8C\x63", 0xB620}, {"windows-874", "\x80", 0x20AC},  {"windows-874", "\xA1", 0x0E01},
        {"windows-1250", "\xA3", 0x0141},   {"windows-1251", "\xC0", 0x0410}, {"windows-1252", "\x80", 0x20AC},
        {"windows-1253", "\xC1", 0x0391},   {"windows-1254", "\xD0", 0x011E}, {"windows-1255", "\xE0", 0x05D0},
        {"windows-1256", "\xC7", 0x0627},   {"windows-1257", "\xC0", 0x0104}, {"windows-1258", "\xD0", 0x0110},
    };
    for (const CodePageRow &r : rows) {
        // No value from unsuitableCodePage means the name passes the fallback checks. The decoder
        // checks then require that Qt also knows the name and decodes the row's bytes as that code
        // page.
        EXPECT_FALSE(platform::unsuitableCodePage(r.name).has_value()) << r.name;
        QStringDecoder decoder(r.name);
        // ASSERT stops the test at the first unknown name, because decoding with an invalid
        // decoder would make the comparison below meaningless.
        ASSERT_TRUE(decoder.isValid()) << r.name;
        EXPECT_EQ(QString(decoder.decode(r.bytes)), QString(QChar(r.character))) << r.name;
    }
}

TEST(CodePage, VariableOverridesTheLocale)
{
    const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    // An empty variable leaves the choice to the locale. A non-empty one is taken as the legacy
    // name with surrounding spaces trimmed, as " EUC-JP " shows. source names the variable when it
    // decided, or the locale, as ja_JP, when it did not.
    EXPECT_EQ(platform::chooseTextEncoding("", japanese).legacy, QByteArray("Shift_JIS"));
    EXPECT_EQ(platform::chooseTextEncoding("GBK", japanese).legacy, QByteArray("GBK"));
    EXPECT_EQ(platform::chooseTextEncoding(" EUC-JP ", japanese).legacy, QByteArray("EUC-JP"));
    EXPECT_EQ(platform::chooseTextEncoding("GBK", japanese).source, QStringLiteral("SCNFERRY_ENCODING"));
    EXPECT_EQ(platform::chooseTextEncoding("", japanese).source, QStringLiteral("ja_JP"));
    // Every spelling listed here, in any case and with or without the hyphen, gives an empty
    // legacy name, and an empty name means no fallback.
    for (const char *utf8 : {"UTF-8", "utf8", "Utf-8"})
        EXPECT_TRUE(platform::chooseTextEncoding(utf8, japanese).legacy.isEmpty()) << utf8 << " turns the fallback off";
}

TEST(CodePage, UnusableNamesAreRefusedWithTheVariableAndTheReason)
{
    struct Row {
        const char *name;
        const char *reason;
    };
    const Row rows[] = {
        {"Shift-JS", "is no encoding this system knows"},
        {"UTF-16", "is not ASCII-based"},
        {"ibm-037", "is not ASCII-based"},
        {"ISO-2022-JP", "escape sequences"},
        {"HZ-GB-2312", "is not ASCII-based"},
        {"UTF-7", "is not ASCII-based"},
    };
    for (const Row &r : rows) {
        try {
            // The call must throw. If it returns, the row is reported as accepted and the loop
            // moves on. A throw must carry InvalidPropertyValue, a description that starts with
            // SCNFERRY_ENCODING=<name>: and contains the row's reason fragment.
            platform::chooseTextEncoding(r.name, QLocale::c());
            ADD_FAILURE() << r.name << " was accepted";
        } catch (const core::RuntimeError &e) {
            EXPECT_EQ(e.number(), core::err::InvalidPropertyValue);
            EXPECT_TRUE(platform::qtext(e.description()).startsWith(QStringLiteral("SCNFERRY_ENCODING=%1: ").arg(QLatin1String(r.name))))
                << e.what();
            EXPECT_TRUE(platform::qtext(e.description()).contains(QLatin1String(r.reason))) << e.what();
        }
    }
}

// LC_ALL, then LC_CTYPE, then LANG: the order POSIX gives them for what
// characters bytes stand for.
TEST(CodePage, EnvironmentOrderForTheLocale)
{
    {
        // All three locale variables are set and LC_ALL wins, so the result is Korean.
        LocaleVariables v("ko_KR.UTF-8", "ja_JP.UTF-8", "ru_RU.UTF-8");
        EXPECT_EQ(platform::systemTextEncoding().legacy, QByteArray("windows-949"));
    }
    {
        // With LC_ALL unset, LC_CTYPE is consulted before LANG.
        LocaleVariables v(nullptr, "ja_JP.UTF-8", "ru_RU.UTF-8");
        EXPECT_EQ(platform::systemTextEncoding().legacy, QByteArray("Shift_JIS"));
    }
    {
        // LC_ALL and LC_CTYPE set to the empty string are passed over like unset ones, so LANG
        // decides.
        LocaleVariables v("", "", "ru_RU.UTF-8");
        EXPECT_EQ(platform::systemTextEncoding().legacy, QByteArray("windows-1251"));
    }
    {
        // SCNFERRY_ENCODING takes precedence over every locale variable.
        LocaleVariables v(nullptr, nullptr, "ja_JP.UTF-8", "windows-1250");
        EXPECT_EQ(platform::systemTextEncoding().legacy, QByteArray("windows-1250"));
    }
}

} // namespace
