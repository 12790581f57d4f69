// SPDX-License-Identifier: MIT
#include "platform/keyboard/remote/session_clipboard.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QMetaObject>

#include <algorithm>
#include <iterator>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform::remote {

namespace {

using Clock = std::chrono::steady_clock;

const QString SessionInterface = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");
constexpr int CallTimeoutMs = 10000;
// A client that asks for the clipboard reads it at once; one that stops
// reading must not hold the answering thread for long.
constexpr std::chrono::seconds WriteTimeout{5};
// The user's clipboard may hold a large picture; beyond this it is not kept.
constexpr qsizetype MaxSaved = 64 * 1024 * 1024;

// The descriptor a call returned, as our own copy: the reply's copy closes
// with the reply, so that the only open one is ours.
int takeFd(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return -1;
    const auto fd = reply.arguments().first().value<QDBusUnixFileDescriptor>();
    if (!fd.isValid())
        return -1;
    const int own = ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    if (own >= 0)
        ::fcntl(own, F_SETFL, ::fcntl(own, F_GETFL) | O_NONBLOCK);
    return own;
}

QDBusMessage sessionCall(const QString &service, const QString &path, const QString &method,
                         const QVariantList &args = {})
{
    QDBusMessage m = QDBusMessage::createMethodCall(service, path, SessionInterface, method);
    m.setArguments(args);
    return m;
}

} // namespace

QStringList ownerMimeTypes(const QVariant &value)
{
    if (value.canConvert<QStringList>() && value.userType() != qMetaTypeId<QDBusArgument>())
        return value.toStringList();
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return {};
    const auto arg = value.value<QDBusArgument>();
    QStringList types;
    if (arg.currentType() == QDBusArgument::StructureType) {
        arg.beginStructure();
        arg >> types;
        arg.endStructure();
    } else if (arg.currentType() == QDBusArgument::ArrayType) {
        arg >> types;
    }
    return types;
}

// ---- the server on its own thread ----

detail::ClipboardServer::ClipboardServer(QDBusConnection bus, QString service, QString path)
    : m_bus(std::move(bus)), m_service(std::move(service)), m_path(std::move(path))
{
    const QDBusReply<uint> pid = m_bus.interface()->servicePid(m_service);
    if (pid.isValid())
        m_mutterPid = std::to_string(pid.value());
}

void detail::ClipboardServer::setContent(ClipboardContent content)
{
    std::lock_guard lock(m_mutex);
    m_content = std::move(content);
}

std::uint64_t detail::ClipboardServer::requested() const
{
    std::lock_guard lock(m_mutex);
    return m_requested;
}

bool detail::ClipboardServer::answeredSince(std::uint64_t mark, Clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_until(lock, deadline, [&] { return m_answered > mark; });
}

std::pair<bool, QStringList> detail::ClipboardServer::owner() const
{
    std::lock_guard lock(m_mutex);
    return {m_ours, m_ownerTypes};
}

void detail::ClipboardServer::onOwnerChanged(const QVariantMap &options)
{
    std::lock_guard lock(m_mutex);
    m_ownerTypes = ownerMimeTypes(options.value(QStringLiteral("mime-types")));
    m_ours = options.value(QStringLiteral("session-is-owner")).toBool();
}

void detail::ClipboardServer::notePipes()
{
    std::vector<std::string> pipes = pipesOf(m_mutterPid);
    std::sort(pipes.begin(), pipes.end());
    std::lock_guard lock(m_mutex);
    m_mutterPipes = std::move(pipes);
}

void detail::ClipboardServer::onTransfer(const QString &mimeType, uint serial)
{
    std::uint64_t place = 0;
    std::optional<QByteArray> bytes;
    std::vector<std::string> before;
    {
        std::lock_guard lock(m_mutex);
        place = ++m_requested;
        for (const auto &[type, data] : m_content) {
            if (type == mimeType)
                bytes = data;
        }
        before = m_mutterPipes;
    }
    // The asking window's pipe: new to mutter since the paste key, and held
    // by another process too. GTK reads a paste while it goes on handling
    // keys, and has the text once it has read to the end and let go of it.
    std::vector<std::pair<std::string, std::vector<std::string>>> readers;
    if (!m_mutterPid.empty()) {
        std::vector<std::string> now = pipesOf(m_mutterPid);
        std::sort(now.begin(), now.end());
        std::vector<std::string> fresh;
        std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                            std::back_inserter(fresh));
        for (const std::string &link : fresh) {
            std::vector<std::string> holders = pipeHolders(link, m_mutterPid);
            if (!holders.empty())
                readers.emplace_back(link, std::move(holders));
        }
    }
    // Answered even for a type we do not have (with nothing): an unanswered
    // request keeps the asking window waiting until mutter gives up on it.
    const int fd = takeFd(
        m_bus.call(sessionCall(m_service, m_path, QStringLiteral("SelectionWrite"), {serial}),
                   QDBus::Block, CallTimeoutMs));
    bool written = false;
    if (fd >= 0) {
        const auto deadline = Clock::now() + WriteTimeout;
        written = bytes && writeAll(fd, *bytes, deadline) && drained(fd, deadline);
        ::close(fd);
    }
    m_bus.call(
        sessionCall(m_service, m_path, QStringLiteral("SelectionWriteDone"), {serial, written}),
        QDBus::Block, CallTimeoutMs);
    const auto readDeadline = Clock::now() + ReaderCloseTimeout;
    for (const auto &[link, holders] : readers)
        awaitPipeClosed(holders, link, readDeadline);
    {
        std::lock_guard lock(m_mutex);
        m_answered = std::max(m_answered, place);
    }
    m_changed.notify_all();
}

// ---- the clipboard ----

SessionClipboard::SessionClipboard(QDBusConnection bus, QString service, QString path)
    : m_bus(bus), m_service(std::move(service)), m_path(std::move(path)),
      m_server(std::move(bus), m_service, m_path)
{
    m_server.moveToThread(&m_thread);
    m_thread.start();
}

SessionClipboard::~SessionClipboard()
{
    m_bus.disconnect(m_service, m_path, SessionInterface, QStringLiteral("SelectionTransfer"),
                     &m_server, SLOT(onTransfer(QString, uint)));
    m_bus.disconnect(m_service, m_path, SessionInterface, QStringLiteral("SelectionOwnerChanged"),
                     &m_server, SLOT(onOwnerChanged(QVariantMap)));
    m_thread.quit();
    m_thread.wait();
}

std::unique_ptr<SessionClipboard> SessionClipboard::enable(QDBusConnection bus,
                                                           const QString &service,
                                                           const QString &path, QString *whyNot)
{
    if (!(bus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
        *whyNot = QStringLiteral("the session bus passes no file descriptors");
        return nullptr;
    }
    std::unique_ptr<SessionClipboard> c(new SessionClipboard(bus, service, path));
    if (!bus.connect(service, path, SessionInterface, QStringLiteral("SelectionOwnerChanged"),
                     &c->m_server, SLOT(onOwnerChanged(QVariantMap))) ||
        !bus.connect(service, path, SessionInterface, QStringLiteral("SelectionTransfer"),
                     &c->m_server, SLOT(onTransfer(QString, uint)))) {
        *whyNot = QStringLiteral("its clipboard signals could not be received");
        return nullptr;
    }
    const QDBusMessage reply =
        bus.call(sessionCall(service, path, QStringLiteral("EnableClipboard"), {QVariantMap()}),
                 QDBus::Block, CallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        *whyNot = QStringLiteral("mutter refused its clipboard: %1").arg(reply.errorMessage());
        return nullptr;
    }
    c->catchUp();
    return c;
}

void SessionClipboard::save(Clock::time_point deadline)
{
    const auto [ours, offered] = m_server.owner();
    if (ours)
        return;
    m_saved.clear();
    qsizetype total = 0;
    for (const QString &type : typesToSave(offered)) {
        // One read at a time: mutter refuses a read while it still winds up
        // the last one (which we saw end already), so that is asked again.
        QDBusMessage reply;
        for (;;) {
            reply =
                m_bus.call(sessionCall(m_service, m_path, QStringLiteral("SelectionRead"), {type}),
                           QDBus::Block, CallTimeoutMs);
            if (reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.LimitsExceeded") ||
                Clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const int fd = takeFd(reply);
        if (fd < 0)
            continue;
        const std::optional<QByteArray> bytes = readAll(fd, deadline, MaxSaved - total);
        ::close(fd);
        if (bytes) {
            total += bytes->size();
            m_saved.emplace_back(type, *bytes);
        }
    }
}

void SessionClipboard::catchUp()
{
    // Signals that came before the last reply are queued on the server's
    // thread by now (D-Bus keeps a connection's messages in order): this
    // returns once it has handled them.
    QMetaObject::invokeMethod(
        &m_server, [] {}, Qt::BlockingQueuedConnection);
}

bool SessionClipboard::setSelection(const ClipboardContent &content, QString *why)
{
    // Unset, mutter's clipboard manager would fill the clipboard with its
    // copy of the pasted text (and mutter takes no empty list of types).
    const ClipboardContent &offered = content.empty() ? noText() : content;
    m_server.setContent(offered);
    QStringList types;
    for (const auto &entry : offered)
        types << entry.first;
    const QVariantMap options{{QStringLiteral("mime-types"), types}};
    const QDBusMessage reply =
        m_bus.call(sessionCall(m_service, m_path, QStringLiteral("SetSelection"), {options}),
                   QDBus::Block, CallTimeoutMs);
    // Mutter's own clipboard manager asks for a copy of every new owner's
    // text while it handles the call: that request is not the paste's.
    catchUp();
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    if (why)
        *why = reply.errorMessage();
    return false;
}

bool SessionClipboard::offer(const QString &text, QString *why)
{
    if (!setSelection(textContent(text), why))
        return false;
    m_server.notePipes();
    return true;
}

bool SessionClipboard::taken(std::uint64_t mark, Clock::time_point deadline,
                             const std::function<bool()> &keepWaiting)
{
    // In slices, so that a stop is seen.
    while (Clock::now() < deadline && keepWaiting()) {
        if (m_server.answeredSince(
                mark, std::min(deadline, Clock::now() + std::chrono::milliseconds(50)))) {
            // A call mutter answers from its main loop: it has then run past
            // the end of our text, and handed it on to the window.
            QDBusMessage get = QDBusMessage::createMethodCall(
                m_service, m_path, QStringLiteral("org.freedesktop.DBus.Properties"),
                QStringLiteral("Get"));
            get << SessionInterface << QStringLiteral("CapsLockState");
            m_bus.call(get, QDBus::Block, CallTimeoutMs);
            return true;
        }
    }
    return false;
}

void SessionClipboard::restore()
{
    // The user copied something since: that stays.
    if (!m_server.owner().first)
        return;
    setSelection(m_saved, nullptr);
}

} // namespace platform::remote
