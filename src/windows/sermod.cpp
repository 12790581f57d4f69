// SPDX-License-Identifier: MIT
// Start-up: the command line, then the window, whose load opens the port.
#include "windows/sermod.h"

#include "core/command_line.h"
#include "core/texts.h"
#include "windows/mainfrm.h"
#include "windows/services.h"

namespace SerMod {

std::u16string PortText()
{
    return core::PortText(PortNum, PortPath);
}

std::u16string argumentText(std::u16string_view line)
{
    std::size_t i = 0;
    if (!line.empty() && line[0] == u'"') {
        const std::size_t close = line.find(u'"', 1);
        i = close == std::u16string_view::npos ? line.size() : close + 1;
    } else {
        while (i < line.size() && line[i] != u' ' && line[i] != u'\t')
            ++i;
    }
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t'))
        ++i;
    return std::u16string(line.substr(i));
}

std::u16string CommandText()
{
    // As the runtime's Command$ gave it: the text as typed, quotes included.
    return argumentText(win::fromWide(GetCommandLineW()));
}

void ShowUsage()
{
    win::MsgBox(texts::UsageText(), win::BoxStyle::Ok);
}

void ParseCommandLine(std::u16string_view text)
{
    const core::CommandLine parsed = core::ParseCommandLine(text);
    if (parsed.showUsage)
        ShowUsage();
    PortNum = parsed.PortNum;
    PortPath = parsed.PortPath;
    PortSettings = parsed.PortSettings;
}

int Main()
{
    std::u16string command(core::Trim(CommandText()));
    if (command.empty()) {
        ShowUsage();
        win::MsgBox(texts::UsingDefaults, win::BoxStyle::Information);
        command = texts::DefaultCommandLine;
    }
    ParseCommandLine(command);
    PortIsOpen = false;

    MainFrm frm;
    frm.Form_Load();
    frm.setWindowState(MainFrm::WindowState::Minimized);
    frm.Show();

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Tab moves between the two buttons, as in a dialog.
        if (frm.hWnd() && IsDialogMessageW(frm.hWnd(), &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

} // namespace SerMod
