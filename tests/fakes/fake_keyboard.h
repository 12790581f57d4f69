// SPDX-License-Identifier: MIT
#pragma once

#include "core/error.h"
#include "platform/keyboard/keyboard.h"
#include "platform/keyboard/typist.h"

#include <QString>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace fakes {

// Records what it was asked to type: every send's text and the keystrokes.
// Typed on the typing thread, read by the test: every access is locked.
class FakeKeyboard : public platform::Keyboard {
public:
    QString name() const override { return QStringLiteral("fake"); }
    bool needsWholeScans() const override { return m_wholeScans; }
    void send(QStringView text) override;

    std::vector<QString> sends() const;
    std::vector<core::KeyStroke> strokes() const;
    QString typed() const;
    // Every later send throws this (or nothing, when empty).
    void failWith(std::optional<core::RuntimeError> error);
    // Runs inside every later send, on the typing thread, before it records.
    void duringSend(std::function<void(platform::Keyboard &)> hook);

protected:
    void type(std::span<const core::KeyStroke> s) override;

private:
    mutable std::mutex m_mutex;
    std::vector<QString> m_sends;
    std::vector<core::KeyStroke> m_strokes;
    std::optional<core::RuntimeError> m_failWith;
    std::function<void(platform::Keyboard &)> m_duringSend;

public:
    // Set before the typist is made: the keyboard of remote input and uinput.
    bool m_wholeScans = false;
};

// The program's typist, on its own thread, typing into a FakeKeyboard the
// test owns. Stands wherever the program takes a Typist.
class FakeTyping {
public:
    // wholeScans: the keyboard refuses scans whole, as remote input does.
    explicit FakeTyping(bool wholeScans = false);
    ~FakeTyping();
    operator platform::Typist &() { return *m_typist; }
    platform::Typist &typist() { return *m_typist; }

    std::vector<QString> sends() const { return m_keyboard.sends(); }
    std::vector<core::KeyStroke> strokes() const { return m_keyboard.strokes(); }
    QString typed() const { return m_keyboard.typed(); }
    void failWith(std::optional<core::RuntimeError> error) { m_keyboard.failWith(std::move(error)); }
    void duringSend(std::function<void(platform::Keyboard &)> hook) { m_keyboard.duringSend(std::move(hook)); }

private:
    FakeKeyboard m_keyboard;
    std::unique_ptr<platform::Typist> m_typist;
};

} // namespace fakes
