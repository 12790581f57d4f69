// SPDX-License-Identifier: MIT
#include "platform/desktop/services.h"

#include "platform/desktop/qt_notification_area.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace platform {

namespace {

// Holds the one cleanup that end() runs. It is a function-local static, so it exists on first use,
// whether that comes from setImmediateEndCleanup() or from end().
std::function<void()> &immediateEndCleanup()
{
    static std::function<void()> cleanup;
    return cleanup;
}

void writeToStderr(const QString &text)
{
    // One line per line of the prompt, CR LF or not.
    QString t = text;
    // CR LF becomes LF before the UTF-8 encoding, so a prompt with Windows line ends still writes
    // one line per line; a final newline follows the bytes.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QByteArray bytes = t.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

class QtServices final : public Services {
public:
    int msgBox(const QString &prompt, int style, const QString &title,
               const QString &detail) override
    {
        writeToStderr(prompt);
        if (!detail.isEmpty())
            writeToStderr(detail);

        QMessageBox box;
        box.setWindowTitle(title);
        box.setText(prompt);
        if (!detail.isEmpty())
            box.setDetailedText(detail);
        // The high nibble of style picks the icon and the low nibble the buttons. For example,
        // OkOnly + Critical = 16 gives 16 & 0xF0 = Critical and 16 & 0x0F = 0, so the box shows
        // the critical icon with OK alone.
        switch (style & 0xF0) {
        case mb::Critical: box.setIcon(QMessageBox::Critical); break;
        case mb::Question: box.setIcon(QMessageBox::Question); break;
        case mb::Exclamation: box.setIcon(QMessageBox::Warning); break;
        case mb::Information: box.setIcon(QMessageBox::Information); break;
        default: box.setIcon(QMessageBox::NoIcon); break;
        }
        // Only YesNo (4) gets two buttons; any other low nibble shows OK alone.
        if ((style & 0x0F) == mb::YesNo) {
            // No default-button value in the style: the first button, Yes.
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(QMessageBox::Yes);
            // Escape or closing the window answers No, rather than falling through to Ok.
            box.setEscapeButton(QMessageBox::No);
        } else {
            box.setStandardButtons(QMessageBox::Ok);
        }
        const int answer = box.exec();
        // Any result other than Yes or No, OK included, maps to mb::Ok (1).
        switch (answer) {
        case QMessageBox::Yes: return mb::Yes;
        case QMessageBox::No: return mb::No;
        default: return mb::Ok;
        }
    }

    void doEvents() override { QCoreApplication::processEvents(QEventLoop::AllEvents); }

    void end(int status) override
    {
        // std::exchange empties the slot before the call, so the cleanup runs at most once, even
        // if it reaches end() again itself.
        if (auto cleanup = std::exchange(immediateEndCleanup(), nullptr))
            cleanup();
        // std::_Exit does not flush stdio buffers, so buffered output is written here first.
        std::fflush(stdout);
        std::fflush(stderr);
        // At once: no handler, no destructor, no confirmation. The system
        // closes the port's descriptor; the lock file is recognised as
        // stale by its dead owner.
        std::_Exit(status);
    }

    NotificationArea &notificationArea() override
    {
        // The notification area is created on the first request and lives as long as this object.
        if (!m_area)
            m_area = std::make_unique<QtNotificationArea>();
        return *m_area;
    }

private:
    std::unique_ptr<QtNotificationArea> m_area;
};

} // namespace

void setImmediateEndCleanup(std::function<void()> cleanup)
{
    immediateEndCleanup() = std::move(cleanup);
}

std::unique_ptr<Services> createQtServices()
{
    return std::make_unique<QtServices>();
}

} // namespace platform
