// SPDX-License-Identifier: MIT
#include "platform/keyboard/stray_keys.h"

#include <algorithm>

namespace platform {

namespace {
// A wait for the marker looks at the stop request this often.
constexpr std::chrono::milliseconds kSlice{20};
} // namespace

void StrayKeys::expect()
{
    std::lock_guard lock(m_mutex);
    m_open = m_window != 0;
}

std::optional<std::uint32_t> StrayKeys::post()
{
    std::uint32_t window = 0, serial = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!m_open || m_window == 0)
            return std::nullopt;
        window = m_window;
        serial = ++m_posted;
    }
    if (!m_post || !m_post(window, serial))
        return std::nullopt;
    return serial;
}

std::optional<std::size_t> StrayKeys::eatenBefore(std::uint32_t serial, Clock::time_point deadline,
                                                  const std::function<bool()> &stop)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Serials only grow; a later marker seen covers this one too.
        if (static_cast<std::int32_t>(m_seenSerial - serial) >= 0)
            return m_eatenAtSeen;
        if ((stop && stop()) || Clock::now() >= deadline)
            return std::nullopt;
        m_seen.wait_until(lock, std::min(deadline, Clock::now() + kSlice));
    }
}

void StrayKeys::attach(std::uint32_t window)
{
    std::lock_guard lock(m_mutex);
    m_window = window;
    if (window == 0)
        m_open = false;
}

bool StrayKeys::eat(std::uint32_t keycode, bool press)
{
    std::lock_guard lock(m_mutex);
    if (!m_open)
        return false;
    if (press && std::find(m_silent.begin(), m_silent.end(), keycode) == m_silent.end())
        ++m_eaten;
    return true;
}

void StrayKeys::markerSeen(std::uint32_t serial)
{
    {
        std::lock_guard lock(m_mutex);
        // Only the latest marker closes: keys sent after an older one was
        // posted may still be on their way.
        if (serial != m_posted)
            return;
        m_seenSerial = serial;
        m_eatenAtSeen = m_eaten;
        m_eaten = 0;
        m_open = false;
    }
    m_seen.notify_all();
}

} // namespace platform
