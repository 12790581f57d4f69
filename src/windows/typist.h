// SPDX-License-Identifier: MIT
#pragma once

#include "core/keystroke_plan.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <span>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace win {

// Types bursts on a thread of its own, in order, each once, so that
// ReadPort returns at once as the keystroke service did without its wait
// flag. Nothing goes into a window of this program: while one has the
// focus (the main window, a box, the icon's menu) typing waits.
class Typist {
public:
    // What waits to be typed at most: minutes of a scanner that sends
    // faster than the desktop takes keys. A burst beyond it is refused, told.
    static constexpr std::size_t MaxPending = 1u << 20;

    // Where the keys go: whether a window that is not ours has the focus,
    // and the sending of a run of keystrokes (throws core::RuntimeError when
    // the system refuses them). By default the foreground window and
    // SendInput; the tests give their own.
    struct Target {
        std::function<bool()> foreignFocus;
        std::function<void(std::span<const core::KeyStroke>)> send;
    };
    static Target desktop();

    // `window` receives `message` when a refusal waits to be told.
    Typist(void *window, unsigned message, Target target = desktop());
    ~Typist();
    Typist(const Typist &) = delete;
    Typist &operator=(const Typist &) = delete;

    void type(std::u16string burst);
    // Held typing waits even when a foreign window has the focus (the exit
    // question is about to be shown).
    void hold(bool on);
    // The focus may have left our windows: look again.
    void focusChanged();
    // Stops after the current keys and drops what waits.
    void stop();
    // Returns once everything given has been typed (or refused), or at once
    // when typing waits for our own window to lose the focus.
    void waitIdle();
    std::size_t pending();
    // Refusals not yet told to the user.
    std::vector<std::u16string> takeRefusals();

private:
    void run();
    bool mayType(); // under m_lock
    void typeBurst(std::u16string_view burst);
    void refuse(std::u16string text);

    void *m_window;
    unsigned m_message;
    Target m_target;
    core::KeyStrokePlanner m_planner;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::u16string> m_queue;
    std::size_t m_pending = 0;
    bool m_busy = false;
    bool m_held = false;
    bool m_stopping = false;
    bool m_waitingForFocus = false;
    std::vector<std::u16string> m_refusals;
    std::thread m_thread;
};

} // namespace win
