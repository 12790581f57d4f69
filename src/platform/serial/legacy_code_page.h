// SPDX-License-Identifier: MIT
#pragma once

#include "core/byte_decoder.h"

#include <QByteArray>

#include <memory>

namespace platform {

// The legacy code page `name` (a name QStringDecoder knows: ICU's, where Qt
// has ICU) for the core's ByteDecoder; null for an empty name, which leaves
// the decoder UTF-8 only. A name QStringDecoder does not know decodes as
// ISO-8859-1 rather than lose bytes; unsuitableCodePage() turns such names
// away before they get here.
std::unique_ptr<core::LegacyCodePage> qtLegacyCodePage(const QByteArray &name);

// A decoder with qtLegacyCodePage(name) behind it.
core::ByteDecoder byteDecoderFor(const QByteArray &legacyName);

} // namespace platform
