// SPDX-License-Identifier: MIT
#include "platform/keyboard/remote/data_control_clipboard.h"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <future>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace platform::remote {

namespace {

// A window that asked for the clipboard reads it at once; one that stops
// reading must not hold the serving thread for long.
constexpr std::chrono::seconds WriteTimeout{5};
// The user's clipboard may hold a large picture; beyond this it is not kept.
constexpr qsizetype MaxSaved = 64 * 1024 * 1024;

} // namespace

// Everything Wayland happens on the serving thread: requests from the
// typing thread go there as tasks, so no proxy is used on two threads.
struct DataControlClipboard::Impl {
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_seat *seat = nullptr;
    zwlr_data_control_manager_v1 *manager = nullptr;
    zwlr_data_control_device_v1 *device = nullptr;

    // Offers the compositor announced, with their types; the one that is
    // the clipboard now.
    std::map<zwlr_data_control_offer_v1 *, QStringList> offers;
    zwlr_data_control_offer_v1 *selection = nullptr;
    // Our source while it is the clipboard, and what it serves.
    zwlr_data_control_source_v1 *ours = nullptr;
    std::map<zwlr_data_control_source_v1 *, ClipboardContent> sources;
    ClipboardContent saved;

    std::thread thread;
    int wake = -1;
    std::atomic<bool> stop{false};
    std::mutex tasksMutex;
    std::deque<std::packaged_task<void()>> tasks;
    bool serving = true;

    mutable std::mutex countMutex;
    std::condition_variable answeredChanged;
    std::uint64_t requested = 0;
    std::uint64_t answered = 0;

    ~Impl()
    {
        if (thread.joinable()) {
            stop = true;
            const std::uint64_t one = 1;
            (void)::write(wake, &one, sizeof one);
            thread.join();
        }
        for (auto &[offer, types] : offers)
            zwlr_data_control_offer_v1_destroy(offer);
        for (auto &[source, content] : sources)
            zwlr_data_control_source_v1_destroy(source);
        if (device)
            zwlr_data_control_device_v1_destroy(device);
        if (manager)
            zwlr_data_control_manager_v1_destroy(manager);
        if (seat)
            wl_seat_destroy(seat);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
        if (wake >= 0)
            ::close(wake);
    }

    // Runs f on the serving thread and waits for it.
    void run(std::function<void()> f)
    {
        std::packaged_task<void()> task(std::move(f));
        std::future<void> done = task.get_future();
        {
            std::unique_lock lock(tasksMutex);
            if (!serving) {
                // The compositor went away and the thread with it: nothing
                // else uses the connection now.
                lock.unlock();
                task();
                return;
            }
            tasks.push_back(std::move(task));
        }
        const std::uint64_t one = 1;
        (void)::write(wake, &one, sizeof one);
        done.get();
    }

    void serve()
    {
        const int fd = wl_display_get_fd(display);
        while (!stop) {
            while (wl_display_prepare_read(display) != 0)
                wl_display_dispatch_pending(display);
            wl_display_flush(display);
            pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                wl_display_cancel_read(display);
                continue;
            }
            if (p[0].revents & POLLIN)
                wl_display_read_events(display);
            else
                wl_display_cancel_read(display);
            wl_display_dispatch_pending(display);
            if (p[1].revents & POLLIN) {
                std::uint64_t n = 0;
                (void)::read(wake, &n, sizeof n);
                std::deque<std::packaged_task<void()>> now;
                {
                    std::lock_guard lock(tasksMutex);
                    now.swap(tasks);
                }
                for (auto &task : now)
                    task();
                wl_display_flush(display);
            }
            if (p[0].revents & (POLLERR | POLLHUP))
                break;
        }
        // Tasks that came before the end but were not run: the compositor
        // is gone; later ones run where they are asked for.
        std::lock_guard lock(tasksMutex);
        serving = false;
        for (auto &task : tasks)
            task();
        tasks.clear();
    }

    // Makes content the clipboard, served from a new source of ours.
    void own(const ClipboardContent &content)
    {
        zwlr_data_control_source_v1 *source =
            zwlr_data_control_manager_v1_create_data_source(manager);
        static const zwlr_data_control_source_v1_listener listener = {
            [](void *data, zwlr_data_control_source_v1 *s, const char *type, int32_t fd) {
                static_cast<Impl *>(data)->send(s, QString::fromUtf8(type), fd);
            },
            [](void *data, zwlr_data_control_source_v1 *s) {
                auto *self = static_cast<Impl *>(data);
                if (self->ours == s)
                    self->ours = nullptr;
                self->sources.erase(s);
                zwlr_data_control_source_v1_destroy(s);
            },
        };
        zwlr_data_control_source_v1_add_listener(source, &listener, this);
        for (const auto &entry : content)
            zwlr_data_control_source_v1_offer(source, entry.first.toUtf8().constData());
        sources[source] = content;
        zwlr_data_control_device_v1_set_selection(device, source);
        ours = source;
        // The compositor has set it, and the requests a new clipboard draws
        // at once have come in, before the caller goes on.
        wl_display_roundtrip(display);
    }

    void send(zwlr_data_control_source_v1 *source, const QString &type, int fd)
    {
        std::uint64_t place = 0;
        {
            std::lock_guard lock(countMutex);
            place = ++requested;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        const auto deadline = Clock::now() + WriteTimeout;
        const auto it = sources.find(source);
        bool written = false;
        if (it != sources.end()) {
            for (const auto &[t, bytes] : it->second) {
                if (t == type) {
                    written = writeAll(fd, bytes, deadline) && drained(fd, deadline);
                    break;
                }
            }
        }
        // The descriptor is the asking window's own pipe (or the desktop's,
        // for an X window): the window has the text once it has read it to
        // the end and closed its end.
        if (written)
            closeAndAwaitReaders(fd, std::min(deadline, Clock::now() + ReaderCloseTimeout));
        else
            ::close(fd);
        {
            std::lock_guard lock(countMutex);
            answered = std::max(answered, place);
        }
        answeredChanged.notify_all();
    }
};

namespace {

void onOfferType(void *data, zwlr_data_control_offer_v1 *offer, const char *type)
{
    static_cast<DataControlClipboard::Impl *>(data)->offers[offer] << QString::fromUtf8(type);
}

const zwlr_data_control_offer_v1_listener OfferListener = {onOfferType};

void onDataOffer(void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer)
{
    auto *self = static_cast<DataControlClipboard::Impl *>(data);
    self->offers[offer] = {};
    zwlr_data_control_offer_v1_add_listener(offer, &OfferListener, self);
}

void onSelection(void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer)
{
    auto *self = static_cast<DataControlClipboard::Impl *>(data);
    // Only the clipboard's offer is kept.
    for (auto it = self->offers.begin(); it != self->offers.end();) {
        if (it->first == offer) {
            ++it;
            continue;
        }
        zwlr_data_control_offer_v1_destroy(it->first);
        it = self->offers.erase(it);
    }
    self->selection = offer;
}

void onFinished(void *data, zwlr_data_control_device_v1 *device)
{
    auto *self = static_cast<DataControlClipboard::Impl *>(data);
    zwlr_data_control_device_v1_destroy(device);
    self->device = nullptr;
}

const zwlr_data_control_device_v1_listener DeviceListener = {onDataOffer, onSelection, onFinished};

void onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    auto *self = static_cast<DataControlClipboard::Impl *>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat) {
        self->seat =
            static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
        self->manager = static_cast<zwlr_data_control_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    }
}

void onGlobalRemove(void *, wl_registry *, uint32_t) {}

const wl_registry_listener RegistryListener = {onGlobal, onGlobalRemove};

} // namespace

DataControlClipboard::DataControlClipboard(std::unique_ptr<Impl> impl) : m(std::move(impl)) {}

DataControlClipboard::~DataControlClipboard() = default;

std::unique_ptr<DataControlClipboard> DataControlClipboard::connect(QString *whyNot)
{
    auto impl = std::make_unique<Impl>();
    impl->display = wl_display_connect(nullptr);
    if (!impl->display) {
        *whyNot = QStringLiteral("no Wayland display to reach the clipboard");
        return nullptr;
    }
    impl->registry = wl_display_get_registry(impl->display);
    wl_registry_add_listener(impl->registry, &RegistryListener, impl.get());
    wl_display_roundtrip(impl->display);
    if (!impl->manager || !impl->seat) {
        *whyNot = QStringLiteral("the compositor offers no clipboard without a window "
                                 "(zwlr_data_control_manager_v1)");
        return nullptr;
    }
    impl->device = zwlr_data_control_manager_v1_get_data_device(impl->manager, impl->seat);
    zwlr_data_control_device_v1_add_listener(impl->device, &DeviceListener, impl.get());
    // The clipboard as it is now.
    if (wl_display_roundtrip(impl->display) < 0) {
        *whyNot = QStringLiteral("the compositor closed the connection");
        return nullptr;
    }
    impl->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wake < 0) {
        *whyNot =
            QStringLiteral("no eventfd: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    Impl *raw = impl.get();
    impl->thread = std::thread([raw] { raw->serve(); });
    return std::unique_ptr<DataControlClipboard>(new DataControlClipboard(std::move(impl)));
}

void DataControlClipboard::save(Clock::time_point deadline)
{
    std::vector<std::pair<QString, int>> reads;
    bool keep = false;
    m->run([&] {
        if (m->ours) {
            keep = true;
            return;
        }
        if (!m->selection)
            return;
        for (const QString &type : typesToSave(m->offers[m->selection])) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
                continue;
            zwlr_data_control_offer_v1_receive(m->selection, type.toUtf8().constData(), fds[1]);
            ::close(fds[1]);
            reads.emplace_back(type, fds[0]);
        }
    });
    if (keep)
        return;
    m->saved.clear();
    qsizetype total = 0;
    for (const auto &[type, fd] : reads) {
        const std::optional<QByteArray> bytes = readAll(fd, deadline, MaxSaved - total);
        ::close(fd);
        if (bytes) {
            total += bytes->size();
            m->saved.emplace_back(type, *bytes);
        }
    }
}

bool DataControlClipboard::offer(const QString &text, QString *why)
{
    bool ok = false;
    m->run([&] {
        if (!m->device)
            return;
        m->own(textContent(text));
        ok = true;
    });
    if (!ok)
        *why = QStringLiteral("the compositor ended our clipboard device");
    return ok;
}

std::uint64_t DataControlClipboard::mark() const
{
    std::lock_guard lock(m->countMutex);
    return m->requested;
}

bool DataControlClipboard::taken(std::uint64_t mark, Clock::time_point deadline,
                                 const std::function<bool()> &keepWaiting)
{
    // In slices, so that a stop is seen. We wrote into the window's own pipe:
    // once answered, the text is there.
    while (Clock::now() < deadline && keepWaiting()) {
        std::unique_lock lock(m->countMutex);
        if (m->answeredChanged.wait_until(
                lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(50)),
                [&] { return m->answered > mark; }))
            return true;
    }
    return false;
}

void DataControlClipboard::restore()
{
    m->run([&] {
        // The user copied something since: that stays.
        if (!m->ours || !m->device)
            return;
        m->own(m->saved.empty() ? noText() : m->saved);
    });
}

} // namespace platform::remote
