// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::remote {

// What a clipboard holds: each type with its bytes, in the order offered.
using ClipboardContent = std::vector<std::pair<QString, QByteArray>>;

// The types a pasted run is offered as: UTF-8 text (X clients get it as
// UTF8_STRING through the compositor's bridge).
ClipboardContent textContent(const QString &text);

// An empty clipboard as it is put back: one type that no program reads.
// Unset, a clipboard manager would fill it with its copy of the paste.
const ClipboardContent &noText();

// The types of another program's clipboard worth reading back: the X
// selection protocol's own targets (TARGETS, MULTIPLE, ...) are no content.
QStringList typesToSave(const QStringList &offered);

// Writes all of bytes to a non-blocking descriptor, by the deadline.
bool writeAll(int fd, const QByteArray &bytes, std::chrono::steady_clock::time_point deadline);
// Waits until the reader of a pipe has taken everything written to it.
bool drained(int fd, std::chrono::steady_clock::time_point deadline);
// Closes the writing end of a pipe and waits until every other process
// that had the pipe open has closed it: a window closes its reading end
// once it has read to the end, and only then has the pasted text (GTK reads
// a paste while it goes on handling keys). False when one still holds it at
// the deadline.
bool closeAndAwaitReaders(int fd, std::chrono::steady_clock::time_point deadline);
// A window that has read a paste but keeps its end of the pipe open is not
// waited for longer than this.
inline constexpr std::chrono::seconds ReaderCloseTimeout{1};
// The pipes a process has open, as /proc names them ("pipe:[N]"); empty
// for a process we may not look into.
std::vector<std::string> pipesOf(const std::string &pid);
// The processes other than ours and `except` that have pipe `link` open.
std::vector<std::string> pipeHolders(const std::string &link, const std::string &except = {});
// Waits until none of `holders` has pipe `link` open; false at the deadline.
bool awaitPipeClosed(const std::vector<std::string> &holders, const std::string &link,
                     std::chrono::steady_clock::time_point deadline);
// Reads a non-blocking descriptor to its end; nullopt past the deadline, on
// an error, or beyond limit bytes.
std::optional<QByteArray> readAll(int fd, std::chrono::steady_clock::time_point deadline,
                                  qsizetype limit);

// The desktop's clipboard as the remote-input route pastes through it: a
// run of characters no key has is offered there and pasted, and the user's
// own clipboard is read before and offered again after, every type of it,
// from ScnFerry (so it lasts as long as ScnFerry runs). Used on the typing
// thread; requests for the clipboard are answered on a thread of the
// implementation's own, also while the typing thread waits.
class PasteClipboard {
public:
    using Clock = std::chrono::steady_clock;

    PasteClipboard() = default;
    PasteClipboard(const PasteClipboard &) = delete;
    PasteClipboard &operator=(const PasteClipboard &) = delete;
    virtual ~PasteClipboard() = default;

    // Reads what the user's clipboard holds, unless it holds what we
    // offered (then what was read before stands). Types that cannot be read
    // by the deadline are left out.
    virtual void save(Clock::time_point deadline) = 0;
    // Makes text the clipboard. False with the desktop's reason in *why.
    virtual bool offer(const QString &text, QString *why) = 0;
    // Right before the paste key: the requests so far were not the paste's.
    virtual std::uint64_t mark() const = 0;
    // Waits until the desktop took the clipboard after `mark` (a request
    // for it answered), until the deadline or while keepWaiting().
    virtual bool taken(std::uint64_t mark, Clock::time_point deadline,
                       const std::function<bool()> &keepWaiting) = 0;
    // Puts back what save() read, unless another program took the
    // clipboard since.
    virtual void restore() = 0;
};

} // namespace platform::remote
