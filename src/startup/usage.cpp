// SPDX-License-Identifier: MIT
#include "platform/desktop/services.h"
#include "startup/sermod.h"

namespace SerMod {

// Shows the usage text in an OK-only box with the application title.
void ShowUsage(platform::Services &services)
{
    services.msgBox(platform::qtext(texts::UsageText()), platform::mb::OkOnly, AppTitle);
}

} // namespace SerMod
