// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace platform::remote {

// GNOME's current input source when it is a keyboard layout: "de",
// "fr+bepo" (layout and variant, as GNOME writes them). nullopt where
// GNOME's settings are not installed, or the current source is an input
// method rather than a layout. Read from the settings each time (a memory
// map, no round trip): GNOME keeps the current source first in the sources
// most recently used.
std::optional<QString> gnomeCurrentLayout();

// The group of a keymap with these group names (as xkbcommon names them)
// that types `layout` ("de", "fr+bepo"): the first one named as that
// layout is named. nullopt when none is, or the layout is unknown.
std::optional<std::uint32_t> groupOfLayout(const QStringList &groupNames, const QString &layout);

} // namespace platform::remote
