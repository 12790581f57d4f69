// SPDX-License-Identifier: MIT
#pragma once

#include "core/error.h"
#include "core/keystroke_plan.h"
#include "platform/qt_text.h"

#include <QString>
#include <QStringView>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>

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

    // Any thread: while held, typing pauses between keys (one of the
    // program's own windows has the keyboard focus).
    void setHeld(bool held);

protected:
    virtual void type(std::span<const core::KeyStroke> strokes) = 0;

    // Backends call this between keys: waits while typing is held and says
    // whether to go on (false once a stop was requested; release what is
    // pressed and return then).
    bool proceed();
    // For waits inside type(): sleeps until the deadline or a stop request;
    // false when a stop was requested.
    bool sleepUntil(Clock::time_point deadline);

    // The planner remembers a CR for the LF of the same line end.
    core::KeyStrokePlanner &planner() { return m_planner; }

private:
    core::KeyStrokePlanner m_planner;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_held{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
};

// Picks the backend that reaches every window of this session, once, at
// start-up: SCNFERRY_KEYBOARD=wayland|remote|x11|uinput forces one. Never returns
// null: when nothing is usable it returns a keyboard whose send() throws an
// error that says what is missing. Warnings go to standard error. Call it
// on the typing thread.
std::unique_ptr<Keyboard> createKeyboard();

// Call first in main, before any connection to a display exists: keyboards
// run on a thread of their own.
void prepareKeyboardThread();

} // namespace platform
