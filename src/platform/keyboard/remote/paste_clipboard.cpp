// SPDX-License-Identifier: MIT
#include "platform/keyboard/remote/paste_clipboard.h"

#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace platform::remote {

using Clock = std::chrono::steady_clock;

namespace {

int remainingMs(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000));
}

} // namespace

bool writeAll(int fd, const QByteArray &bytes, Clock::time_point deadline)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0 && Clock::now() >= deadline)
            return false;
    }
    return true;
}

// Closing after this hands the reader the end of the text at once.
bool drained(int fd, Clock::time_point deadline)
{
    for (;;) {
        int unread = 0;
        if (::ioctl(fd, FIONREAD, &unread) != 0)
            return false;
        if (unread == 0)
            return true;
        if (Clock::now() >= deadline)
            return false;
        // No readiness event tells a writer that its pipe emptied.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::optional<QByteArray> readAll(int fd, Clock::time_point deadline, qsizetype limit)
{
    QByteArray out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, n);
            if (out.size() > limit)
                return std::nullopt;
            continue;
        }
        if (n == 0)
            return out;
        if (errno != EAGAIN && errno != EINTR)
            return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0 && Clock::now() >= deadline)
            return std::nullopt;
    }
}

ClipboardContent textContent(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return {{QStringLiteral("text/plain;charset=utf-8"), utf8}};
}

QStringList typesToSave(const QStringList &offered)
{
    static const QStringList protocolTargets = {
        QStringLiteral("TARGETS"),        QStringLiteral("MULTIPLE"),
        QStringLiteral("TIMESTAMP"),      QStringLiteral("SAVE_TARGETS"),
        QStringLiteral("DELETE"),         QStringLiteral("INSERT_SELECTION"),
        QStringLiteral("INSERT_PROPERTY")};
    QStringList out;
    for (const QString &type : offered) {
        if (!type.isEmpty() && !protocolTargets.contains(type) && !out.contains(type))
            out << type;
    }
    return out;
}

const ClipboardContent &noText()
{
    static const ClipboardContent nothing{{QStringLiteral("application/x-scnferry-empty"), {}}};
    return nothing;
}

} // namespace platform::remote
