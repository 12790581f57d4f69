// SPDX-License-Identifier: MIT
#pragma once

#include "core/error.h"
#include "core/keystroke_plan.h"
#include "platform/keyboard/stray_keys.h"
#include "platform/qt_text.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <limits>
#include <mutex>
#include <span>
#include <utility>

namespace platform {

// A scan holding characters the keyboard layout in use cannot type (remote
// input and uinput type only what the layout has). Thrown before anything
// of the scan is typed: the scan is held back whole, the user is told, and
// the program goes on. Never typed as something else, never dropped in
// silence.
class UntypableError : public core::RuntimeError {
public:
    // characters: each distinct one once, in order of appearance; layout: the
    // layout's name as the user knows it ("us", "de(nodeadkeys)").
    UntypableError(QString characters, QString layout, QString remedy);

    const QString &characters() const noexcept { return m_characters; }
    const QString &layout() const noexcept { return m_layout; }

private:
    QString m_characters;
    QString m_layout;
};

// A scan was not typed, but the keyboard may work again at the next one (a
// remote-input session that ended and could not be started again at once).
// Told like a refusal; the program goes on. A second failure in a row is a
// plain core::RuntimeError, which ends receiving.
class ScanSkippedError : public core::RuntimeError {
public:
    using core::RuntimeError::RuntimeError;
};

// The display (X server or Wayland compositor) went away under the keyboard:
// the desktop session is ending. Not a failure to show; the program ends in
// order.
class DisplayLostError : public core::RuntimeError {
public:
    using core::RuntimeError::RuntimeError;
};

// Whose window the display server would send a key to at this moment.
enum class FocusOwner {
    Elsewhere, // a window of another program
    Ours,      // a window of this process: a scan must not go there
    Nowhere,   // no program's window: the focus is changing hands, or (seen
               // through XWayland) a native Wayland window has it
};

// The display server's own view of the focus, for the check before a batch
// of keys. owner() may take hold of the server (a grab) so that the answer
// stays true while the batch is sent; release() lets go before a wait.
struct FocusView {
    std::function<FocusOwner()> owner;
    std::function<void()> release = [] {};
};

// Types text into whichever window has the keyboard focus.
//
// A keyboard is created, used and destroyed on the typing thread, which runs
// an event loop of its own (timers work there). Only requestStop() and
// setHeld() are called from other threads.
class Keyboard {
public:
    using Clock = std::chrono::steady_clock;

    Keyboard() = default;
    Keyboard(const Keyboard &) = delete;
    Keyboard &operator=(const Keyboard &) = delete;
    virtual ~Keyboard() = default;

    // Types all of text, literally, or throws core::RuntimeError saying why not
    // (UntypableError, before anything is typed, for characters the layout
    // lacks). Returns early, with everything the backend pressed released,
    // once a stop is requested.
    virtual void send(QStringView text)
    {
        // A line end split across bursts is joined by the receive path,
        // which knows when the pieces arrived.
        m_planner.reset();
        type(m_planner.plan(u16(text)));
    }

    // Short name of the backend, for messages: "x11", "wayland", "uinput".
    virtual QString name() const = 0;

    // Whether send() must be given whole scans: a backend that refuses what
    // the layout cannot type refuses a scan whole, never the part of it that
    // came in a later burst after the first part was typed.
    virtual bool needsWholeScans() const { return false; }

    // Any thread: the burst being typed stops after the current key and
    // every later send() returns at once. For the program's end.
    void requestStop();
    bool stopRequested() const { return m_stop.load(std::memory_order_acquire); }

    // The keys of a scan that reach our own windows, for a backend that
    // cannot hold keys back once sent; null for the others. The GUI eats
    // them there (StrayKeyFilter) and the backend types them again.
    StrayKeys *strayKeys() { return m_stray.get(); }

    // Any thread: while held, typing pauses between keys (the GUI knows one
    // of the program's own windows has the keyboard, e.g. an open menu that
    // grabbed it). A hint on top of the display server's view, which
    // proceedBatch() asks; never the only guard.
    void setHeld(bool held);

    // After the focus was ours, a focus that belongs to no program is taken
    // for a hand-over still under way (a box closing, our window about to
    // take the focus) for this long.
    static constexpr std::chrono::milliseconds FocusSettleTime{1000};
    // How long the GUI may take to report the keys of ours it ate: it does
    // nothing else first, but a machine under load is slow.
    static constexpr std::chrono::milliseconds StrayMarkerTimeout{3000};
    // How often a hold asks the display server again.
    static constexpr std::chrono::milliseconds FocusRecheck{20};

protected:
    virtual void type(std::span<const core::KeyStroke> strokes) = 0;

    // Backends call this between keys: waits while typing is held and says
    // whether to go on (false once a stop was requested; release what is
    // pressed and return then).
    // beforeWait runs once if it is going to wait (to let go of what the
    // backend holds pressed or grabbed).
    bool proceed(const std::function<void()> &beforeWait = {});
    // Backends call this right before each batch of keys, once the previous
    // batch has reached the display server: waits while typing is held or
    // the focus is (or just was, and is changing hands) in one of our
    // windows, asking `focus` again every FocusRecheck. False once a stop
    // was requested. When true, `focus` still holds what its owner() took.
    //
    // With strayKeys(): a wait posts a marker behind the keys sent so far,
    // and once it ends, takeStrayKeys() tells how many of the last ones
    // reached our windows (and were eaten there) instead of the receiver.
    bool proceedBatch(const FocusView &focus);
    // For a backend whose keys a compositor routes: see strayKeys().
    void watchStrayKeys(StrayKeys::PostMarker post, std::vector<std::uint32_t> silentKeycodes);
    // The characters at the end of what was sent that reached our windows,
    // found out by the last proceedBatch() that waited; 0 after it is asked.
    std::size_t takeStrayKeys() { return std::exchange(m_strayBack, 0); }
    // After a burst's keys have reached the display server: how many of the
    // last ones reached our windows instead (asks the GUI; 0 at once when
    // nothing may have strayed).
    std::size_t recallStrayKeys();
    // After a burst that no marker may follow (see StrayKeys::markWithKey):
    // keys still on their way to our windows are eaten for StrayLinger.
    void lingerStrayKeys()
    {
        if (m_stray)
            m_stray->lingerUntil(Clock::now() + StrayLinger);
    }
    // Longer than the desktop was seen to hold keys it had answered for.
    static constexpr std::chrono::milliseconds StrayLinger{1000};
    // True once after proceed() or proceedBatch() has waited: the user may
    // have changed the layout, Caps Lock or the seat meanwhile, so what the
    // backend worked out for the burst must be read again.
    bool resumedAfterHold() { return m_resumed.exchange(false); }
    // Whether the GUI holds typing now (see setHeld()): a backend that
    // watches stray keys then waits through proceedBatch(), which marks them.
    bool holdRequested() const { return m_held.load(std::memory_order_acquire); }
    // For waits inside type(): sleeps until the deadline or a stop request;
    // false when a stop was requested.
    bool sleepUntil(Clock::time_point deadline);

    // The planner remembers a CR for the LF of the same line end.
    core::KeyStrokePlanner &planner() { return m_planner; }

private:
    core::KeyStrokePlanner m_planner;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_resumed{false};
    // When the focus was last known to be ours, by the display server or
    // the GUI's hint (steady clock ticks; min: never).
    std::atomic<Clock::rep> m_oursAt{std::numeric_limits<Clock::rep>::min()};
    void noteOurs() { m_oursAt.store(Clock::now().time_since_epoch().count(), std::memory_order_release); }
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::unique_ptr<StrayKeys> m_stray;
    std::size_t m_strayBack = 0;
    std::size_t waitForMarker(std::uint32_t serial);
};

// Picks the backend that reaches every window of this session, once, at
// start-up: SCNFERRY_KEYBOARD=wayland|remote|x11|uinput forces one. Never returns
// null: when nothing is usable it returns a keyboard whose send() throws an
// error that says what is missing. Warnings go to standard error. Call it
// on the typing thread.
std::unique_ptr<Keyboard> createKeyboard();
// The routes createKeyboard() tries, best first, for the session the
// environment describes (or the one SCNFERRY_KEYBOARD forces).
QStringList keyboardRoutes();

// Call first in main, before any connection to a display exists: keyboards
// run on a thread of their own.
void prepareKeyboardThread();

} // namespace platform
