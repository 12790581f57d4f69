// SPDX-License-Identifier: MIT
#pragma once

#include "platform/keyboard/remote/paste_clipboard.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::remote {

// The mime types in a SelectionOwnerChanged of mutter: an array, or (mutter
// 43 and later) an array inside a structure.
QStringList ownerMimeTypes(const QVariant &value);

namespace detail {
// Serves the desktop's requests for our clipboard and follows who owns it.
// On a thread of its own: requests come while the typing thread waits, and
// a signal reaches a slot only through its thread's event loop.
class ClipboardServer : public QObject {
    Q_OBJECT
public:
    ClipboardServer(QDBusConnection bus, QString service, QString path);

    void setContent(ClipboardContent content);
    // Transfers requested so far (a mark for answeredSince()).
    std::uint64_t requested() const;
    // Waits until a transfer requested after `mark` was answered, or until
    // the deadline; false then.
    bool answeredSince(std::uint64_t mark, std::chrono::steady_clock::time_point deadline);
    // The owner the desktop last told of: whether it is this session, and
    // the types it offers (none: the clipboard is empty).
    std::pair<bool, QStringList> owner() const;
    // Before the paste key: the pipes mutter has open now. A window that
    // asks for the text hands mutter a pipe of its own, which is new then.
    void notePipes();

public slots:
    void onOwnerChanged(const QVariantMap &options);
    void onTransfer(const QString &mimeType, uint serial);

private:
    QDBusConnection m_bus;
    QString m_service;
    QString m_path;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    ClipboardContent m_content;
    std::uint64_t m_requested = 0;
    std::uint64_t m_answered = 0; // the latest answered, by its place in the requests
    bool m_ours = false;
    QStringList m_ownerTypes;
    std::string m_mutterPid;
    std::vector<std::string> m_mutterPipes; // sorted
};
} // namespace detail

// The clipboard of a mutter remote-desktop session (GNOME 40 and later).
class SessionClipboard final : public PasteClipboard {
public:
    // Enables the clipboard of the session at path. nullptr with the reason
    // in *whyNot.
    static std::unique_ptr<SessionClipboard> enable(QDBusConnection bus, const QString &service,
                                                    const QString &path, QString *whyNot);
    ~SessionClipboard() override;

    void save(Clock::time_point deadline) override;
    bool offer(const QString &text, QString *why) override;
    std::uint64_t mark() const override { return m_server.requested(); }
    bool taken(std::uint64_t mark, Clock::time_point deadline,
               const std::function<bool()> &keepWaiting) override;
    void restore() override;

private:
    SessionClipboard(QDBusConnection bus, QString service, QString path);
    void catchUp();
    bool setSelection(const ClipboardContent &content, QString *why);

    QDBusConnection m_bus;
    QString m_service;
    QString m_path;
    QThread m_thread;
    detail::ClipboardServer m_server;
    ClipboardContent m_saved;
};

} // namespace platform::remote
