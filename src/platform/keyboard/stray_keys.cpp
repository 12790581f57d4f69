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
    // What the last burst left uncounted is lost; counted now it would be
    // typed again in the wrong place.
    if (m_until)
        m_eaten = 0;
    m_until.reset();
    m_open = m_window != 0;
}

void StrayKeys::markWithKey(std::uint32_t keycode)
{
    std::lock_guard lock(m_mutex);
    m_markerKey = keycode;
}

void StrayKeys::lingerUntil(Clock::time_point until)
{
    std::lock_guard lock(m_mutex);
    m_open = m_window != 0;
    m_until = until;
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
    if (m_markerKey != 0 && keycode == m_markerKey) {
        // It follows every key of ours sent before it; never the user's.
        // One is on its way at a time: a late one closes nothing.
        if (press && m_seenSerial != m_posted) {
            closeAt(m_posted);
            m_seen.notify_all();
        }
        return true;
    }
    if (m_open && m_until && Clock::now() >= *m_until) {
        m_open = false;
        m_until.reset();
        m_eaten = 0;
    }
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
        closeAt(serial);
    }
    m_seen.notify_all();
}

void StrayKeys::closeAt(std::uint32_t serial)
{
    m_seenSerial = serial;
    m_eatenAtSeen = m_eaten;
    m_eaten = 0;
    m_open = false;
    m_until.reset();
}

} // namespace platform
