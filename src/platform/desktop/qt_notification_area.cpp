// SPDX-License-Identifier: MIT
#include "platform/desktop/qt_notification_area.h"

#include <QDBusConnection>
#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QMenu>

namespace platform {

// A single click becomes LButtonUp when the host also reports double-clicks, and LButtonDblClk
// otherwise; Unknown falls back to MouseMove.
int mouseMessageFor(QSystemTrayIcon::ActivationReason reason, bool hostHasDoubleClick)
{
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
        return wm::LButtonDblClk;
    case QSystemTrayIcon::Trigger:
        return hostHasDoubleClick ? wm::LButtonUp : wm::LButtonDblClk;
    case QSystemTrayIcon::Context:
        return wm::RButtonUp;
    case QSystemTrayIcon::MiddleClick:
        return wm::MButtonUp;
    case QSystemTrayIcon::Unknown:
        break;
    }
    return wm::MouseMove;
}

namespace {

// Qt talks StatusNotifierItem when a watcher is on the session bus, and
// XEmbed (or the Windows shell) otherwise.
bool statusNotifierWatcherPresent()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // No session bus or no bus interface counts as no watcher.
    return bus.isConnected() && bus.interface() &&
           bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher")).value();
}

} // namespace

QtNotificationArea::QtNotificationArea(QObject *parent) : NotificationArea(parent) {}

QtNotificationArea::~QtNotificationArea() = default;

bool QtNotificationArea::available() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void QtNotificationArea::add(const QIcon &icon, const QString &tip, QMenu *menu)
{
    // The icon is created, probed for a watcher and connected only on the first add; later calls
    // just update icon, tooltip and menu, so the mapping is fixed and the signal is connected
    // once.
    if (!m_icon) {
        m_icon = std::make_unique<QSystemTrayIcon>();
        m_statusNotifier = statusNotifierWatcherPresent();
        connect(m_icon.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    Q_EMIT notification(mouseMessageFor(reason, !m_statusNotifier));
                });
    }
    m_icon->setIcon(icon);
    m_icon->setToolTip(tip);
    if (m_icon->contextMenu() != menu)
        m_icon->setContextMenu(menu);
    m_icon->show();
}

void QtNotificationArea::remove()
{
    // The icon is hidden, not destroyed, so a later add reuses it along with its connection.
    if (m_icon)
        m_icon->hide();
}

bool QtNotificationArea::shown() const
{
    return m_icon && m_icon->isVisible();
}

bool QtNotificationArea::notify(const QString &title, const QString &message)
{
    if (shown() && QSystemTrayIcon::supportsMessages()) {
        m_icon->showMessage(title, message, QSystemTrayIcon::Warning);
        return true;
    }
    // No icon (stock GNOME has no tray): the desktop's notification service,
    // without waiting for its answer.
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus the message cannot be delivered, and the caller gets false.
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The Notify arguments are, in order: application name, replaces-id 0 (a new notification),
    // icon name, summary, body, no actions, hints with urgency 1 (normal), and expire timeout -1
    // (the server's default).
    call << QCoreApplication::applicationName() << 0u << QStringLiteral("dialog-warning") << title << message
         << QStringList() << QVariantMap{{QStringLiteral("urgency"), QVariant::fromValue<uchar>(1)}} << -1;
    // send only queues the call and does not wait for a reply, so true means the message was
    // handed over, not that it was shown.
    return bus.send(call);
}

} // namespace platform
