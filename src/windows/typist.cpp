// SPDX-License-Identifier: MIT
#include "windows/typist.h"

#include "core/error.h"
#include "core/texts.h"
#include "windows/keyboard.h"

#include <windows.h>

#include <chrono>
#include <vector>
#include <utility>

namespace win {

namespace {

// Keys per SendInput call: the focus is looked at before each call, so at
// most this many can be on their way when one of our windows takes it.
constexpr std::size_t StrokesPerCall = 32;

bool foreignFocus()
{
    const HWND fg = GetForegroundWindow();
    // No foreground window at all (between two windows) is no place for keys.
    if (!fg)
        return false;
    DWORD pid = 0;
    GetWindowThreadProcessId(fg, &pid);
    return pid != GetCurrentProcessId();
}

} // namespace

Typist::Target Typist::desktop()
{
    return {&foreignFocus, [](std::span<const core::KeyStroke> strokes) {
                std::vector<INPUT> inputs = inputsFor(strokes, foregroundLayout());
                sendInputs(inputs);
            }};
}

Typist::Typist(void *window, unsigned message, Target target)
    : m_window(window), m_message(message), m_target(std::move(target))
{
    m_thread = std::thread([this] { run(); });
}

Typist::~Typist()
{
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
        m_queue.clear();
    }
    m_wake.notify_all();
    m_thread.join();
}

void Typist::type(std::u16string burst)
{
    if (burst.empty())
        return;
    {
        std::lock_guard lock(m_lock);
        if (m_stopping)
            return;
        if (m_pending + burst.size() > MaxPending) {
            m_refusals.push_back(texts::TypingOverflow(burst.size(), MaxPending));
            if (m_window)
                PostMessageW(static_cast<HWND>(m_window), m_message, 0, 0);
            return;
        }
        m_pending += burst.size();
        m_queue.push_back(std::move(burst));
    }
    m_wake.notify_all();
}

void Typist::hold(bool on)
{
    {
        std::lock_guard lock(m_lock);
        m_held = on;
    }
    m_wake.notify_all();
}

void Typist::focusChanged()
{
    m_wake.notify_all();
}

void Typist::stop()
{
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
        m_queue.clear();
        m_pending = 0;
    }
    m_wake.notify_all();
}

void Typist::waitIdle()
{
    std::unique_lock lock(m_lock);
    m_wake.wait(lock, [this] { return m_stopping || m_waitingForFocus || (m_queue.empty() && !m_busy); });
}

std::size_t Typist::pending()
{
    std::lock_guard lock(m_lock);
    return m_pending;
}

std::vector<std::u16string> Typist::takeRefusals()
{
    std::lock_guard lock(m_lock);
    return std::exchange(m_refusals, {});
}

bool Typist::mayType()
{
    return !m_held && m_target.foreignFocus();
}

void Typist::refuse(std::u16string text)
{
    {
        std::lock_guard lock(m_lock);
        m_refusals.push_back(std::move(text));
    }
    if (m_window)
        PostMessageW(static_cast<HWND>(m_window), m_message, 0, 0);
}

void Typist::run()
{
    for (;;) {
        std::u16string burst;
        {
            std::unique_lock lock(m_lock);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                return;
            burst = std::move(m_queue.front());
            m_queue.pop_front();
            m_busy = true;
        }
        typeBurst(burst);
        {
            std::lock_guard lock(m_lock);
            m_busy = false;
            m_pending -= std::min(m_pending, burst.size());
        }
        m_wake.notify_all();
    }
}

void Typist::typeBurst(std::u16string_view burst)
{
    const std::vector<core::KeyStroke> strokes = m_planner.plan(burst);
    for (std::size_t at = 0; at < strokes.size(); at += StrokesPerCall) {
        {
            std::unique_lock lock(m_lock);
            // The window thread tells of focus changes it sees
            // (WM_ACTIVATEAPP); the timeout covers those it cannot see,
            // such as a foreground window that closes without activating us.
            while (!m_stopping && !mayType()) {
                m_waitingForFocus = true;
                m_wake.notify_all();
                m_wake.wait_for(lock, std::chrono::milliseconds(100));
            }
            m_waitingForFocus = false;
            if (m_stopping)
                return;
        }
        const std::size_t n = std::min(StrokesPerCall, strokes.size() - at);
        try {
            m_target.send(std::span(strokes).subspan(at, n));
        } catch (const core::RuntimeError &e) {
            // The rest of this scan is not typed; the program goes on, since
            // the next scan may well go to another window.
            refuse(u"A scan was not typed completely: " + e.description());
            m_planner.reset();
            return;
        }
    }
}

} // namespace win
