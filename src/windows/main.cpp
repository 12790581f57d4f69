// SPDX-License-Identifier: MIT
// The Windows edition's entry point.
#include "core/command_line.h"
#include "core/error.h"
#include "core/texts.h"
#include "windows/services.h"
#include "windows/sermod.h"

#include <windows.h>

#include <cwchar>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    // Sizes are in twips: at 120 dpi the window is larger in pixels, as the
    // system draws it, not scaled up blurred.
    SetProcessDPIAware();
    const std::u16string command(core::Trim(SerMod::CommandText()));
    if (command == u"--help" || command == u"--version") {
        const std::string out =
            command == u"--help" ? core::toUtf8(texts::UsageText()) + "\r\n" : std::string("ScnFerry 1.00\r\n");
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
        return 0;
    }
    try {
        return SerMod::Main();
    } catch (const core::RuntimeError &e) {
        win::RuntimeErrorBox(e.number(), e.description());
    } catch (const std::exception &e) {
        win::RuntimeErrorBox(51, core::fromUtf8(e.what()));
    }
}
