// SPDX-License-Identifier: MIT
// GNOME's current input source, and the group of the seat's keymap that
// types it: a wrong group types other characters without a word.
#include <gio/gio.h> // first: GLib names a member `signals`

#include "platform/keyboard/remote/gnome_input_source.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace {

using platform::remote::gnomeCurrentLayout;
using platform::remote::groupOfLayout;

struct GroupCase {
    const char *name;
    QStringList groups; // as the seat's keymap names them
    const char *layout; // GNOME's source id
    std::optional<std::uint32_t> group;
};

class GnomeLayoutGroup : public ::testing::TestWithParam<GroupCase> {};

TEST_P(GnomeLayoutGroup, FoundByTheLayoutsName)
{
    const GroupCase &c = GetParam();
    EXPECT_EQ(groupOfLayout(c.groups, QString::fromUtf8(c.layout)), c.group);
}

const QStringList kUsDe{QStringLiteral("English (US)"), QStringLiteral("German"),
                        QStringLiteral("German (no dead keys)")};

INSTANTIATE_TEST_SUITE_P(
    Sources, GnomeLayoutGroup,
    ::testing::Values(GroupCase{"First", kUsDe, "us", 0u}, GroupCase{"Second", kUsDe, "de", 1u},
                      GroupCase{"Variant", kUsDe, "de+nodeadkeys", 2u},
                      GroupCase{"NotInTheKeymap", kUsDe, "fr", std::nullopt},
                      GroupCase{"UnknownLayout", kUsDe, "no-such-layout", std::nullopt}),
    [](const auto &param) { return std::string(param.param.name); });

// GNOME's settings in memory, set as GNOME Shell sets them.
class GnomeSettings : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("GSETTINGS_BACKEND", "memory", 1); }

    void SetUp() override
    {
        GSettingsSchemaSource *source = g_settings_schema_source_get_default();
        GSettingsSchema *schema =
            source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.input-sources", TRUE) : nullptr;
        if (!schema)
            GTEST_SKIP() << "GNOME's settings schemas are not installed";
        g_settings_schema_unref(schema);
        m_settings = g_settings_new("org.gnome.desktop.input-sources");
    }
    void TearDown() override
    {
        if (m_settings)
            g_object_unref(m_settings);
    }
    void set(const char *key, const char *value)
    {
        g_settings_set_value(m_settings, key, g_variant_new_parsed(value));
    }
    GSettings *m_settings = nullptr;
};

TEST_F(GnomeSettings, TheCurrentSourceIsTheMostRecentlyUsedLayout)
{
    const struct {
        const char *sources, *mru;
        std::optional<QString> current;
    } cases[] = {
        {"[('xkb', 'us'), ('xkb', 'de')]", "[('xkb', 'de'), ('xkb', 'us')]", QStringLiteral("de")},
        // never switched: the first source
        {"[('xkb', 'fr+bepo'), ('xkb', 'us')]", "@a(ss) []", QStringLiteral("fr+bepo")},
        // an input method is no layout the keys can be chosen from
        {"[('ibus', 'anthy'), ('xkb', 'us')]", "[('ibus', 'anthy')]", std::nullopt},
        {"@a(ss) []", "@a(ss) []", std::nullopt},
    };
    for (const auto &c : cases) {
        set("sources", c.sources);
        set("mru-sources", c.mru);
        EXPECT_EQ(gnomeCurrentLayout(), c.current) << c.sources << " / " << c.mru;
    }
}

} // namespace
