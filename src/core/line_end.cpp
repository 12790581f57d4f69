// SPDX-License-Identifier: MIT
#include "core/line_end.h"

namespace core {

std::u16string LineEndJoin::take(std::u16string burst, Clock::time_point now, std::chrono::milliseconds window)
{
    // An LF that arrives by the deadline set after a CR-ended burst is dropped; the deadline is
    // cleared either way, so one CR joins at most one LF.
    if (m_joinLfUntil && now <= *m_joinLfUntil && !burst.empty() && burst.front() == u'\n')
        burst.erase(0, 1);
    m_joinLfUntil.reset();
    if (!burst.empty() && burst.back() == u'\r')
        m_joinLfUntil = now + window;
    return burst;
}

} // namespace core
