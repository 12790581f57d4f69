// SPDX-License-Identifier: MIT
#include "platform/desktop/termination_signals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// The pipe's write end, for onSignal. It is -1 before construction and after destruction. Being
// one global, it points at the pipe of the most recently constructed instance.
int g_writeFd = -1;

// Only async-signal-safe work here: the number goes down a pipe.
void onSignal(int signo)
{
    const unsigned char b = static_cast<unsigned char>(signo);
    // write() may change errno; restoring it leaves the interrupted code's errno as it was.
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(g_writeFd, &b, 1);
    errno = saved;
}

} // namespace

struct TerminationSignals::Impl {
    int fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
};

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent), d(std::make_unique<Impl>())
{
    // With non-blocking ends, the read loop stops once the pipe is drained and a full pipe cannot
    // block the handler. If pipe2 fails, no handler is installed and received is never emitted.
    if (::pipe2(d->fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    g_writeFd = d->fds[1];
    d->notifier = std::make_unique<QSocketNotifier>(d->fds[0], QSocketNotifier::Read);
    connect(d->notifier.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char b = 0;
        // Drains every queued byte on each activation, so signals that arrive together each emit
        // received once.
        while (::read(d->fds[0], &b, 1) == 1)
            Q_EMIT received(b);
    });
    struct sigaction sa = {};
    sa.sa_handler = &onSignal;
    sigemptyset(&sa.sa_mask);
    // System calls interrupted by these signals are restarted instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(s, &sa, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    // The handlers are reset before the pipe is closed, so a late signal no longer reaches
    // onSignal.
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        std::signal(s, SIG_DFL);
    g_writeFd = -1;
    d->notifier.reset();
    for (int fd : d->fds)
        if (fd >= 0)
            ::close(fd);
}

} // namespace platform
