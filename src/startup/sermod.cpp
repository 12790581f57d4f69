// SPDX-License-Identifier: MIT
#include "startup/sermod.h"

#include "platform/desktop/services.h"
#include "core/command_line.h"
#include "window/mainfrm.h"

namespace SerMod {

// Holds the program-wide port state and the start-up path. Main trims the command line; if it is
// empty, Main shows the usage and defaults boxes and uses the default text. It then parses the
// line into these globals and builds, loads and minimises the window.
std::int16_t PortNum = 0;
QString PortPath;
QString PortSettings;
bool PortIsOpen = false;
NotifyIconData TrayIconData;

QString PortText()
{
    return platform::qtext(core::PortText(PortNum, platform::u16(PortPath)));
}

void ParseCommandLine(QStringView text, platform::Services &services)
{
    const core::CommandLine line = core::ParseCommandLine(platform::u16(text));
    if (line.showUsage)
        ShowUsage(services);
    // The fields are stored even when the usage box was shown.
    PortNum = line.PortNum;
    PortPath = platform::qtext(line.PortPath);
    PortSettings = platform::qtext(line.PortSettings);
}

std::unique_ptr<MainFrm> Main(QString commandLine, platform::Services &services,
                              platform::Typist &typist)
{
    // Trimming first makes a line of only blanks count as empty.
    commandLine = platform::qtext(core::Trim(platform::u16(commandLine)));
    if (commandLine.isEmpty()) {
        ShowUsage(services);
        services.msgBox(platform::qtext(texts::UsingDefaults), platform::mb::OkOnly + platform::mb::Information,
                        AppTitle);
        commandLine = platform::qtext(texts::DefaultCommandLine);
    }
    ParseCommandLine(commandLine, services);
    // Cleared before the window loads, since loading it opens the port.
    PortIsOpen = false;

    // Loading the window opens the port; it is minimised before it is
    // first shown, so the program comes up out of sight.
    auto frm = std::make_unique<MainFrm>(services, typist);
    frm->Load();
    frm->setWindowState(Qt::WindowMinimized);
    frm->show();
    return frm;
}

} // namespace SerMod
