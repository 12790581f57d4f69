// SPDX-License-Identifier: MIT
#include "platform/desktop/display_loss.h"

#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <QtGlobal>

#include <atomic>
#include <cstdio>

namespace platform {

namespace {

std::function<void()> &lossHandler()
{
    static std::function<void()> handler;
    return handler;
}

QtMessageHandler previousHandler = nullptr;
std::atomic<bool> ending{false};

// Qt's xcb and Wayland platforms report the loss with these words and end
// the process right after; nothing else tells the application.
bool reportsDisplayLoss(const QString &message)
{
    return message.startsWith(QLatin1String("The X11 connection broke"))
           || message.startsWith(QLatin1String("The Wayland connection broke"));
}

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    auto *app = QCoreApplication::instance();
    const bool onGuiThread = app && QThread::currentThread() == app->thread();
    if (type == QtWarningMsg && lossHandler() && reportsDisplayLoss(message)) {
        // Said again by whatever still talks to the display on the way out.
        if (ending.load() || !onGuiThread)
            return;
        ending = true;
        lossHandler()();
        return;
    }
    if (previousHandler)
        previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

void onDisplayLost(std::function<void()> end)
{
    lossHandler() = std::move(end);
    if (lossHandler()) {
        const QtMessageHandler previous = qInstallMessageHandler(handleMessage);
        if (previous != handleMessage)
            previousHandler = previous;
    } else {
        qInstallMessageHandler(previousHandler);
        previousHandler = nullptr;
    }
}

} // namespace platform
