// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

class QWindow;

namespace platform {

class StrayKeys;

// The GUI's side of StrayKeys: eats the keys of a scan that reached one of
// our windows and reports the markers that close the count. Both are taken
// from the X connection as they arrive, before Qt queues anything: the
// order the X server gave them is the order that counts. Only on X
// (directly or through XWayland), where our windows live; elsewhere it
// attaches nothing and the backends send no markers.
class StrayKeyFilter : public QObject, public QAbstractNativeEventFilter {
public:
    // Call on the GUI thread; stray outlives the filter.
    explicit StrayKeyFilter(StrayKeys &stray, QObject *parent = nullptr);
    ~StrayKeyFilter() override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    StrayKeys &m_stray;
    // Never shown: the markers' address, on the GUI's own connection.
    QWindow *m_markerWindow = nullptr;
    quint32 m_markerId = 0;
};

} // namespace platform
