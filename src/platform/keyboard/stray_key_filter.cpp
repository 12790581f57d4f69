// SPDX-License-Identifier: MIT
#include "platform/keyboard/stray_key_filter.h"

#include "platform/keyboard/stray_keys.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

namespace platform {

// Off X, nothing is created and m_markerWindow stays null, which the destructor checks.
StrayKeyFilter::StrayKeyFilter(StrayKeys &stray, QObject *parent) : QObject(parent), m_stray(stray)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    m_markerWindow = new QWindow;
    // create() gives the window a native id without showing it; StrayKeys is given that id as the
    // target for markers.
    m_markerWindow->create();
    m_markerId = static_cast<quint32>(m_markerWindow->winId());
    qApp->installNativeEventFilter(this);
    m_stray.attach(m_markerId);
}

StrayKeyFilter::~StrayKeyFilter()
{
    if (!m_markerWindow)
        return;
    // Detached before the window is deleted, so StrayKeys never holds the id of a destroyed
    // window.
    m_stray.attach(0);
    qApp->removeNativeEventFilter(this);
    delete m_markerWindow;
}

bool StrayKeyFilter::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *generic = static_cast<const xcb_generic_event_t *>(message);
    // Masking 0x7f clears the bit X sets on events sent with SendEvent, so sent and real events
    // reach the same cases.
    switch (generic->response_type & 0x7f) {
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE: {
        const auto *key = static_cast<const xcb_key_press_event_t *>(message);
        const bool press = (generic->response_type & 0x7f) == XCB_KEY_PRESS;
        // Returning true drops the key before Qt sees it.
        return m_stray.eat(key->detail, press);
    }
    case XCB_CLIENT_MESSAGE: {
        const auto *msg = static_cast<const xcb_client_message_event_t *>(message);
        // Only 32-bit client messages to the marker window that carry MarkerTag in the second word
        // count; the first word goes to markerSeen.
        if (msg->window != m_markerId || msg->format != 32 || msg->data.data32[1] != StrayKeys::MarkerTag)
            return false;
        m_stray.markerSeen(msg->data.data32[0]);
        return true;
    }
    default:
        return false;
    }
}

} // namespace platform
