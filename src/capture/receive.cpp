// SPDX-License-Identifier: MIT
// Receiving: every burst the scanner sends is typed into the focused window.
#include "capture/burst.h"
#include "core/serial_settings.h"
#include "core/texts.h"
#include "core/error.h"
#include "platform/desktop/notification_area.h"
#include "platform/serial/serial_port.h"
#include "platform/desktop/services.h"
#include "platform/keyboard/typist.h"
#include "startup/sermod.h"
#include "window/mainfrm.h"

#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

// The quiet line that ends a scan without a line end: the decoder's pause,
// at least 100 ms. USB adapters hold a scan's bytes up to 16 ms and a loaded
// machine reads late; a person takes far longer between two scans.
std::chrono::milliseconds scanPause()
{
    const auto settings = core::parseSerialSettings(platform::u16(SerMod::PortSettings));
    return std::max(std::chrono::milliseconds(100),
                    std::chrono::milliseconds(core::tailWaitMs(settings.value_or(core::SerialSettings{}))));
}

} // namespace

void MainFrm::MSComm1_OnComm()
{
    if (MSComm1.commEvent() == platform::comm::EvReceive)
        ReadPort();
}

void MainFrm::ReadPort()
{
    // The loop below pumps events, so a notification for characters that
    // arrive meanwhile lands here again. Those characters are the running
    // loop's to collect: a second, nested read would type them and then the
    // outer one would type its leftovers again.
    if (m_reading)
        return;
    m_reading = true;
    struct Guard {
        bool &flag;
        ~Guard() { flag = false; }
    } guard{m_reading};

    try {
        ScanData.clear();
        capture::collectBurst(
            {
                .pump = [this] { m_services.doEvents(); },
                // A click on the traffic light during the pump closed the
                // port, or the user confirmed the exit: type what was
                // collected and stop. A lost device keeps PortIsOpen and
                // reaches input(), which reports the loss.
                .stopped = [this] { return !SerMod::PortIsOpen || m_unloading; },
                .input = [this] { return MSComm1.input(); },
                .moreWaiting = [this] { return MSComm1.inBufferCount() != 0; },
            },
            MaxBurst, ScanData);
        // The keystroke service returns without waiting for the keys.
        m_typist.type(takeLineEndJoin(ScanData), scanPause());
        updateReadingHold();
        if (SerMod::PortIsOpen && !m_unloading && !MSComm1.readingHeld() &&
            MSComm1.inBufferCount() != 0) {
            // Cut at MaxBurst on a line that did not pause: read on once
            // this handler has returned.
            QTimer::singleShot(0, this, &MainFrm::ReadPort);
        }
    } catch (const core::RuntimeError &e) {
        if (e.number() != core::err::DeviceLost) {
            failReceiving(e.number(), platform::qtext(e.description()));
            return;
        }
        // Everything received before the loss is typed first.
        m_typist.type(takeLineEndJoin(ScanData), scanPause());
        failReceivingOnceTyped(e.number(), platform::qtext(e.description()));
    } catch (const std::exception &e) {
        failReceiving(core::err::KeyboardFailed, QString::fromLocal8Bit(e.what()));
    }
}

void MainFrm::updateReadingHold()
{
    // Released at half the mark, so the port is not switched on every burst.
    const qsizetype waiting = m_typist.pending();
    if (waiting > MaxWaitingToType)
        MSComm1.setReadingHeld(true);
    else if (waiting <= MaxWaitingToType / 2)
        MSComm1.setReadingHeld(false);
}

void MainFrm::keepWhatWasReceived()
{
    // The port is closed: what it received before comes out, never a loss.
    const QString received = MSComm1.input();
    // A receive loop under way hands it over after what it collected.
    if (m_reading)
        ScanData += received;
    else
        m_typist.type(takeLineEndJoin(received), scanPause());
}

QString MainFrm::takeLineEndJoin(QString burst)
{
    // A CR LF whose LF comes a moment after the CR is one line end, typed as
    // one Return when the CR came. An LF that opens a scan later is a line
    // end of its own.
    const auto settings = core::parseSerialSettings(platform::u16(SerMod::PortSettings));
    const std::chrono::milliseconds window(core::tailWaitMs(settings.value_or(core::SerialSettings{})));
    return platform::qtext(m_lineEnd.take(burst.toStdU16String(), std::chrono::steady_clock::now(), window));
}

void MainFrm::forgetLineEnd()
{
    m_lineEnd.forget();
}

void MainFrm::failReceivingOnceTyped(int number, const QString &description)
{
    // The box would take the keyboard focus, and ending stops the typing.
    m_lossToReport = Failure{number, description};
    reportLossIfTyped();
}

void MainFrm::reportLossIfTyped()
{
    if (!m_lossToReport || !m_typist.idle())
        return;
    const Failure loss = *std::exchange(m_lossToReport, std::nullopt);
    failReceiving(loss.number, loss.description);
}

bool MainFrm::endWithLossUnreported()
{
    if (!m_lossToReport)
        return false;
    // A termination signal does not wait for the typing; the failure stands.
    const qsizetype untyped = m_typist.stop();
    QString prompt = platform::qtext(texts::ReceiveFailure(
        m_lossToReport->number, platform::u16(SerMod::PortText()), platform::u16(m_lossToReport->description)));
    std::fprintf(stderr, "%s\nScnFerry: ended while typing: up to %lld received characters were not typed\n",
                 prompt.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).toLocal8Bit().constData(),
                 static_cast<long long>(untyped));
    std::fflush(stderr);
    m_services.end(1);
    return true;
}

void MainFrm::failReceiving(int number, const QString &description)
{
    if (m_unloading)
        return;
    const QString prompt = platform::qtext(
        texts::ReceiveFailure(number, platform::u16(SerMod::PortText()), platform::u16(description)));
    m_typist.stop();
    m_services.fail(prompt, SerMod::AppTitle);
}

void MainFrm::onScanRefused(const QString &description)
{
    // The program goes on: the next scan may well be typable.
    std::fprintf(stderr, "ScnFerry: %s\n", description.toLocal8Bit().constData());
    std::fflush(stderr);
    m_services.notificationArea().notify(SerMod::AppTitle, description);
}

void MainFrm::onTypingOverflow(qsizetype characters)
{
    const QString text = platform::qtext(texts::TypingOverflow(static_cast<std::size_t>(characters),
                                                               static_cast<std::size_t>(platform::Typist::MaxPending)));
    std::fprintf(stderr, "ScnFerry: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    m_services.notificationArea().notify(SerMod::AppTitle, text);
}
