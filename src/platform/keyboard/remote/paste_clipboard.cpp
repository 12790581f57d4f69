// SPDX-License-Identifier: MIT
#include "platform/keyboard/remote/paste_clipboard.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <string>
#include <string_view>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform::remote {

using Clock = std::chrono::steady_clock;

namespace {

// Milliseconds left until the deadline, clamped to 0..1000, which also keeps the int cast in
// range. For example, 2500 ms left gives 1000 and a passed deadline gives 0, so a poll never
// sleeps past a second before the clock is checked again.
int remainingMs(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000));
}

} // namespace

std::vector<std::string> pipesOf(const std::string &pid)
{
    std::vector<std::string> pipes;
    const std::string dir = "/proc/" + pid + "/fd";
    DIR *fds = ::opendir(dir.c_str());
    // A process that exited or belongs to another user cannot be opened, so it yields no pipes.
    if (!fds)
        return pipes;
    char target[64];
    while (const dirent *fd = ::readdir(fds)) {
        const std::string path = dir + "/" + fd->d_name;
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        // readlink does not add a terminator, so only n bytes are used. The "." and ".." entries
        // fail readlink with -1 and are skipped.
        if (n > 5 && std::string_view(target, 5) == "pipe:")
            pipes.emplace_back(target, static_cast<std::size_t>(n));
    }
    ::closedir(fds);
    return pipes;
}

namespace {

bool holdsPipe(const std::string &pid, const std::string &link)
{
    const std::vector<std::string> pipes = pipesOf(pid);
    return std::find(pipes.begin(), pipes.end(), link) != pipes.end();
}

} // namespace

// Only the user's own processes can be read, which is where a window that
// pastes runs.
std::vector<std::string> pipeHolders(const std::string &link, const std::string &except)
{
    std::vector<std::string> holders;
    const std::string self = std::to_string(::getpid());
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return holders;
    while (const dirent *entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        // Only numeric /proc entries are processes. Ours and `except` are left out.
        if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid.front())) || pid == self ||
            pid == except)
            continue;
        if (holdsPipe(pid, link))
            holders.push_back(pid);
    }
    ::closedir(proc);
    return holders;
}

bool awaitPipeClosed(const std::vector<std::string> &holders, const std::string &link,
                     Clock::time_point deadline)
{
    // Holders are waited on one after another against one shared deadline, so a slow first holder
    // shortens the time left for the rest.
    for (const std::string &pid : holders) {
        // No event tells anyone else that a process let go of its end.
        while (holdsPipe(pid, link)) {
            if (Clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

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
        // A zero-byte write, EAGAIN or EINTR falls through to poll and the write is tried again.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{fd, POLLOUT, 0};
        // A poll that times out or fails ends the write only once the deadline has passed. Before
        // that the loop simply retries.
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
        // FIONREAD reports the bytes written but not yet read.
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

bool closeAndAwaitReaders(int fd, Clock::time_point deadline)
{
    struct stat st {};
    // Anything other than a FIFO is closed at once with nothing to wait for.
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        ::close(fd);
        return true;
    }
    // Built in the same "pipe:[N]" form that pipesOf reads from /proc, from the pipe's inode.
    const std::string link = "pipe:[" + std::to_string(st.st_ino) + "]";
    // The holders are fixed here, before our end closes. A process that opens the pipe later is
    // not waited for.
    const std::vector<std::string> holders = pipeHolders(link);
    ::close(fd);
    return awaitPipeClosed(holders, link, deadline);
}

std::optional<QByteArray> readAll(int fd, Clock::time_point deadline, qsizetype limit)
{
    QByteArray out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            // The limit is checked after appending, so one read can overshoot it before the
            // refusal. With limit 100, a single 200-byte read returns nullopt.
            out.append(buffer, n);
            if (out.size() > limit)
                return std::nullopt;
            continue;
        }
        // Zero bytes means every writer closed: the content is complete.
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
    // A single type, so a reader is given exactly these UTF-8 bytes.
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
        // Empty names, protocol targets and repeats are dropped, and the offered order is kept.
        // For example, {"TARGETS", "text/plain", "text/plain"} gives {"text/plain"}.
        if (!type.isEmpty() && !protocolTargets.contains(type) && !out.contains(type))
            out << type;
    }
    return out;
}

const ClipboardContent &noText()
{
    // Built once and shared by every caller. The type carries no bytes.
    static const ClipboardContent nothing{{QStringLiteral("application/x-scnferry-empty"), {}}};
    return nothing;
}

} // namespace platform::remote
