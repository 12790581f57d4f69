// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

// Keys of a scan that reached one of our own windows instead of the
// receiver. Where a compositor routes the keys, nothing stops one that is
// already on its way when the focus moves to our window; what can be done is
// to recognise it there, eat it, and type it again where it belongs.
//
// The GUI eats every key event that reaches our windows while keys of ours may be
// on their way (expect() up to the next marker) and counts the characters.
// The typing thread, before it waits for the focus to leave, posts a marker
// to one of our windows behind whatever keys reached them; the display
// server delivers it after those keys, so when the GUI sees it, the count is
// complete, and keys after it are the user's own.
//
// expect(), post() and eatenBefore() belong to the typing thread; attach(),
// eat() and markerSeen() to the GUI thread.
class StrayKeys {
public:
    using Clock = std::chrono::steady_clock;
    // Sends the marker with this serial to our window; false when it could
    // not be sent (it then never arrives).
    using PostMarker = std::function<bool(std::uint32_t window, std::uint32_t serial)>;

    // In every marker beside the serial: Qt sends its windows client
    // messages of its own.
    static constexpr std::uint32_t MarkerTag = 0x5346'4b4d;

    // silent: X keycodes the backend presses that carry no character (a
    // modifier, a key that types nothing).
    explicit StrayKeys(PostMarker post, std::vector<std::uint32_t> silent = {})
        : m_post(std::move(post)), m_silent(std::move(silent))
    {
    }

    // Keys are about to be sent: any reaching our windows from now on are ours.
    void expect();
    // Where a marker can only be a key sent behind ours (it reaches whatever
    // window has the focus): the X keycode that marks, one the layout gives
    // no character, so a receiver that gets it types nothing.
    void markWithKey(std::uint32_t keycode);
    // After a burst that no marker follows: keys of ours may still be on
    // their way until `until`; they are eaten (and lost) until then, and
    // what reaches our windows later is the user's.
    void lingerUntil(Clock::time_point until);
    // Posts a marker behind what was sent since expect(); nullopt when
    // nothing can have strayed (nothing sent, or no GUI attached).
    std::optional<std::uint32_t> post();
    // The characters the GUI ate before marker `serial`; nullopt when it has
    // not seen the marker by the deadline or stop() turned true.
    std::optional<std::size_t> eatenBefore(std::uint32_t serial, Clock::time_point deadline,
                                           const std::function<bool()> &stop);

    // The window markers are sent to (0: no GUI to eat keys, do nothing).
    void attach(std::uint32_t window);
    // A key event (X keycode, press or release)
    // reached one of our windows; true: it is one of ours, eat it. A
    // character counts once, on its press.
    bool eat(std::uint32_t keycode, bool press);
    void markerSeen(std::uint32_t serial);

private:
    void closeAt(std::uint32_t serial); // with m_mutex held

    PostMarker m_post;
    const std::vector<std::uint32_t> m_silent;
    std::mutex m_mutex;
    std::condition_variable m_seen;
    std::uint32_t m_window = 0;
    bool m_open = false;           // keys of ours may be on their way
    std::size_t m_eaten = 0;       // characters eaten since the last marker
    std::uint32_t m_posted = 0;    // serial of the last marker posted
    std::uint32_t m_seenSerial = 0;
    std::size_t m_eatenAtSeen = 0; // m_eaten when m_seenSerial arrived
    std::uint32_t m_markerKey = 0;
    std::optional<Clock::time_point> m_until; // open only until then
};

} // namespace platform
