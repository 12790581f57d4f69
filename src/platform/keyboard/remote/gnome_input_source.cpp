// SPDX-License-Identifier: MIT
// First: GLib names a struct member `signals`, a word Qt's headers define.
#include <gio/gio.h>

#include "platform/keyboard/remote/gnome_input_source.h"

#include <xkbcommon/xkbcommon.h>

#include <QHash>

#include <memory>
#include <mutex>

namespace platform::remote {

namespace {

constexpr const char *kSchema = "org.gnome.desktop.input-sources";

template <typename T, void (*Free)(T *)>
struct Freer {
    void operator()(T *p) const { Free(p); }
};
using Variant = std::unique_ptr<GVariant, Freer<GVariant, g_variant_unref>>;

void unrefObject(GSettings *s) { g_object_unref(s); }

// The type and id of the source at `index` of an a(ss) list.
std::optional<std::pair<QString, QString>> sourceAt(GVariant *list, gsize index)
{
    if (!list || !g_variant_is_of_type(list, G_VARIANT_TYPE("a(ss)")) || index >= g_variant_n_children(list))
        return std::nullopt;
    const gchar *type = nullptr;
    const gchar *id = nullptr;
    g_variant_get_child(list, index, "(&s&s)", &type, &id);
    return std::pair{QString::fromUtf8(type), QString::fromUtf8(id)};
}

// The name xkbcommon gives the layout ("de+nodeadkeys": "German (no dead
// keys)"); empty when it does not know it.
QString nameOfLayout(const QString &layout)
{
    const QStringList parts = layout.split(QLatin1Char('+'));
    const QByteArray name = parts.value(0).toUtf8();
    const QByteArray variant = parts.value(1).toUtf8();
    std::unique_ptr<xkb_context, Freer<xkb_context, xkb_context_unref>> ctx(
        xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!ctx)
        return {};
    xkb_context_set_log_level(ctx.get(), XKB_LOG_LEVEL_CRITICAL);
    const xkb_rule_names names{"evdev", "pc105", name.constData(), variant.constData(), ""};
    std::unique_ptr<xkb_keymap, Freer<xkb_keymap, xkb_keymap_unref>> keymap(
        xkb_keymap_new_from_names(ctx.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    const char *wanted = keymap ? xkb_keymap_layout_get_name(keymap.get(), 0) : nullptr;
    return wanted ? QString::fromUtf8(wanted) : QString();
}

} // namespace

std::optional<QString> gnomeCurrentLayout()
{
    // Without the schema GSettings would abort the program: ask first.
    GSettingsSchemaSource *schemas = g_settings_schema_source_get_default();
    if (!schemas)
        return std::nullopt;
    GSettingsSchema *schema = g_settings_schema_source_lookup(schemas, kSchema, TRUE);
    if (!schema)
        return std::nullopt;
    const bool hasMru = g_settings_schema_has_key(schema, "mru-sources");
    g_settings_schema_unref(schema);
    std::unique_ptr<GSettings, Freer<GSettings, unrefObject>> settings(g_settings_new(kSchema));
    std::optional<std::pair<QString, QString>> current;
    if (hasMru) {
        const Variant mru(g_settings_get_value(settings.get(), "mru-sources"));
        current = sourceAt(mru.get(), 0);
    }
    if (!current) {
        // Not switched since the sources were set: the first one is current.
        const Variant sources(g_settings_get_value(settings.get(), "sources"));
        current = sourceAt(sources.get(), 0);
    }
    if (!current || current->first != QLatin1String("xkb") || current->second.isEmpty())
        return std::nullopt;
    return current->second;
}

std::optional<std::uint32_t> groupOfLayout(const QStringList &groupNames, const QString &layout)
{
    // Compiling a keymap takes milliseconds, and this is asked before every
    // scan: each layout's name is looked up once.
    static std::mutex mutex;
    static QHash<QString, QString> names;
    QString wanted;
    {
        std::lock_guard lock(mutex);
        const auto known = names.constFind(layout);
        if (known != names.constEnd()) {
            wanted = *known;
        } else {
            wanted = nameOfLayout(layout);
            names.insert(layout, wanted);
        }
    }
    const auto at = wanted.isEmpty() ? -1 : groupNames.indexOf(wanted);
    if (at < 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(at);
}

} // namespace platform::remote
