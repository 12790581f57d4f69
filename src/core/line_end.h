// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace core {

// A CR LF whose LF comes a moment after the CR is one line end, typed as one
// Return when the CR came. An LF that opens a scan later is a line end of
// its own. The planner joins CR LF within one burst; this joins them across
// two, by when they arrived.
class LineEndJoin {
public:
    using Clock = std::chrono::steady_clock;

    // The burst as it is to be typed: without an LF that completes the CR
    // ending the previous burst, if it came within `window` of it.
    std::u16string take(std::u16string burst, Clock::time_point now, std::chrono::milliseconds window);
    // The port was closed: the next LF is a line end of its own.
    void forget() { m_joinLfUntil.reset(); }

private:
    std::optional<Clock::time_point> m_joinLfUntil;
};

} // namespace core
