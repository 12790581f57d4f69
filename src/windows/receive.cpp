// SPDX-License-Identifier: MIT
// Receiving: every burst the scanner sends is typed into the focused window.
#include "core/error.h"
#include "core/serial_settings.h"
#include "core/texts.h"
#include "windows/mainfrm.h"
#include "windows/services.h"
#include "windows/sermod.h"

namespace {

// A line that never pauses is typed in pieces of this size, so text keeps
// flowing and memory stays flat.
constexpr std::size_t MaxBurst = 4096;

} // namespace

void MainFrm::MSComm1_OnComm()
{
    if (MSComm1().commEvent() == win::comm::EvReceive)
        ReadPort();
}

void MainFrm::ReadPort()
{
    // The loop pumps events, so a notification for characters that arrive
    // meanwhile lands here again. Those are the running loop's to collect: a
    // nested read would type them, and the outer one its leftovers after.
    if (m_reading)
        return;
    m_reading = true;
    try {
        ScanData.clear();
        do {
            win::DoEvents();
            // A click on the traffic light or a confirmed exit during the
            // pump: type what was collected and stop.
            if (!SerMod::PortIsOpen || m_unloading)
                break;
            ScanData += MSComm1().input();
        } while (MSComm1().inBufferCount() != 0 && ScanData.size() < MaxBurst);
        typeBurst(ScanData);
        if (SerMod::PortIsOpen && !m_unloading && MSComm1().inBufferCount() != 0)
            PostMessageW(m_hwnd, WM_READ_ON, 0, 0); // read on once this handler has returned
    } catch (const core::RuntimeError &e) {
        m_reading = false;
        typeBurst(ScanData);
        failReceiving(e.number(), e.description());
    }
    m_reading = false;
}

void MainFrm::typeBurst(std::u16string burst)
{
    const auto settings = core::parseSerialSettings(SerMod::PortSettings).value_or(core::SerialSettings{});
    burst = m_lineEnd.take(std::move(burst), core::LineEndJoin::Clock::now(),
                           std::chrono::milliseconds(core::tailWaitMs(settings)));
    // The keystroke service returns without waiting for the keys.
    m_typist->type(std::move(burst));
}

void MainFrm::keepWhatWasReceived()
{
    try {
        const std::u16string received = MSComm1().inputAll();
        if (m_reading)
            ScanData += received;
        else
            typeBurst(received);
    } catch (const core::RuntimeError &) {
        // A device lost meanwhile: the port is being closed anyway.
    }
}

void MainFrm::failReceiving(int number, const std::u16string &description)
{
    // What was received before the failure is typed first, then told.
    m_typist->waitIdle();
    m_typist->stop();
    win::MsgBox(texts::ReceiveFailure(number, SerMod::PortText(), description), win::BoxStyle::Critical);
    win::End(1);
}

void MainFrm::tellRefusals()
{
    // The box's own message loop would run this again for the next refusal
    // and pile boxes up: one box at a time, with all that is new in it.
    if (m_tellingRefusals)
        return;
    m_tellingRefusals = true;
    for (auto refusals = m_typist->takeRefusals(); !refusals.empty(); refusals = m_typist->takeRefusals()) {
        std::u16string text;
        for (const std::u16string &r : refusals)
            text += (text.empty() ? u"" : u"\r\n") + r;
        win::MsgBox(text, win::BoxStyle::Warning, m_hwnd);
    }
    m_tellingRefusals = false;
}
