// SPDX-License-Identifier: MIT
#include "startup/runtime_error_box.h"

#include "core/error.h"
#include "core/texts.h"
#include "platform/desktop/services.h"
#include "startup/sermod.h"

namespace SerMod {

// Sends errors that escape event handling to the services' failure box. notify forwards each event
// to Qt and, once services are set, turns a RuntimeError or any std::exception into that report.
void ReportUnhandled(const core::RuntimeError &e, platform::Services &services)
{
    services.fail(platform::qtext(texts::RuntimeErrorPrompt(e.number(), e.description())), AppTitle);
}

Application::Application(int &argc, char **argv) : QApplication(argc, argv) {}

bool Application::notify(QObject *receiver, QEvent *event)
{
    // Before setServices there is no way to report, so exceptions pass through untouched.
    if (!m_services)
        return QApplication::notify(receiver, event);
    try {
        return QApplication::notify(receiver, event);
    } catch (const core::RuntimeError &e) {
        ReportUnhandled(e, *m_services);
    } catch (const std::exception &e) {
        // Other exceptions are reported as error 51, with their what() text as the description.
        ReportUnhandled(core::RuntimeError(51, QString::fromUtf8(e.what())), *m_services);
    }
    return true;
}

} // namespace SerMod
