// SPDX-License-Identifier: MIT
#include "windows/serial_port.h"

#include "core/command_line.h"
#include "core/error.h"
#include "core/serial_settings.h"
#include "core/texts.h"
#include "windows/code_page.h"
#include "windows/comm_settings.h"
#include "windows/services.h"

#include <windows.h>

#include <memory>

namespace win {

namespace {

// A read returns once the line has been quiet this long after its first
// byte, so one scan is usually one read. Measured under Wine on a pty: an
// interval timeout alone returned about 20 ms after the data, while a total
// timeout returned only when it ran out.
constexpr DWORD QuietMs = 20;
constexpr DWORD ReadChunk = 4096;
constexpr int MaxEmptyReads = 1000;

[[noreturn]] void fail(int number, std::u16string description)
{
    throw core::RuntimeError(number, std::move(description));
}

} // namespace

MSComm::MSComm(void *window, unsigned message)
    : m_window(window), m_message(message),
      m_decoder(std::make_unique<WinCodePage>(WinCodePage::fromEnvironment()))
{
}

MSComm::~MSComm()
{
    close();
}

void MSComm::setCommPort(std::int16_t port)
{
    // Port numbers are checked when opening, where the system says whether
    // such a port exists.
    m_port = port;
    m_path.clear();
}

void MSComm::setDevicePath(std::u16string path)
{
    m_path = std::move(path);
}

void MSComm::setSettings(std::u16string_view settings)
{
    if (!core::parseSerialSettings(settings))
        fail(core::err::InvalidPropertyValue, u"Invalid property value");
    m_settings = settings;
}

void MSComm::setInBufferSize(int size)
{
    m_inBufferSize = size > 0 ? static_cast<unsigned>(size) : 1024;
}

std::u16string MSComm::portName() const
{
    return core::PortText(m_port, m_path);
}

void MSComm::setPortOpen(bool open)
{
    if (open && !portOpen())
        this->open();
    else if (!open)
        close();
}

void MSComm::open()
{
    if (m_path.empty() && m_port <= 0)
        fail(core::err::PortInvalid, u"Invalid port number");
    // The \\.\ form reaches COM10 and above too.
    const std::u16string device = m_path.empty() ? u"\\\\.\\COM" + texts::decimal(m_port) : m_path;
    HANDLE h = CreateFileW(wide(device), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_BAD_UNIT)
            fail(core::err::PortInvalid, u"Invalid port number");
        if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION)
            fail(core::err::PortAlreadyOpen, u"in use by another program");
        fail(core::err::PortOpenFailed, systemReason(code));
    }
    const auto settings = core::parseSerialSettings(m_settings);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = QuietMs;
    bool ok = GetCommState(h, &dcb) != 0;
    if (ok) {
        applySettings(*settings, dcb);
        ok = SetupComm(h, m_inBufferSize, 512) && SetCommState(h, &dcb) && SetCommTimeouts(h, &timeouts);
    }
    if (!ok) {
        const DWORD code = GetLastError();
        CloseHandle(h);
        if (code == ERROR_INVALID_PARAMETER)
            fail(core::err::InvalidPropertyValue, u"Invalid property value: " + m_settings);
        fail(core::err::PortOpenFailed, systemReason(code));
    }
    // What the line held before the port was ours goes before the reader
    // starts, so that no read can take it in after InBufferCount = 0.
    PurgeComm(h, PURGE_RXCLEAR | PURGE_RXABORT);
    m_handle = h;
    m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        std::lock_guard lock(m_lock);
        m_bytes.clear();
        m_lost = false;
        m_lostReason.clear();
    }
    m_decoder.reset();
    m_flushDue = false;
    m_posted = false;
    m_reader = std::thread([this] { readLoop(); });
}

void MSComm::close()
{
    KillTimer(static_cast<HWND>(m_window), LineQuietTimer);
    m_flushDue = false;
    if (!m_handle)
        return;
    SetEvent(m_stop);
    if (m_reader.joinable())
        m_reader.join();
    CloseHandle(m_handle);
    CloseHandle(m_stop);
    m_handle = nullptr;
    m_stop = nullptr;
}

void MSComm::readLoop()
{
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::string buffer(ReadChunk, '\0');
    std::u16string lost;
    int emptyReads = 0;
    for (;;) {
        ResetEvent(ov.hEvent);
        DWORD got = 0;
        if (!ReadFile(m_handle, buffer.data(), ReadChunk, &got, &ov)) {
            const DWORD code = GetLastError();
            if (code != ERROR_IO_PENDING) {
                lost = systemReason(code);
                break;
            }
            const HANDLE waits[] = {ov.hEvent, m_stop};
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                CancelIoEx(m_handle, &ov);
                GetOverlappedResult(m_handle, &ov, &got, TRUE);
                break;
            }
            if (!GetOverlappedResult(m_handle, &ov, &got, FALSE)) {
                lost = systemReason(GetLastError());
                break;
            }
        }
        if (WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0)
            break;
        if (got == 0) {
            // A read waits for its first byte, so one that ends with none
            // means the line hung up (an adapter unplugged), unless the
            // driver still answers; one that keeps doing so is gone all the
            // same, rather than read in a loop for ever.
            DWORD errors = 0;
            if (!ClearCommError(m_handle, &errors, nullptr)) {
                lost = systemReason(GetLastError());
                break;
            }
            if (++emptyReads == MaxEmptyReads) {
                lost = u"the line hung up";
                break;
            }
            continue;
        }
        emptyReads = 0;
        {
            std::lock_guard lock(m_lock);
            m_bytes.append(buffer.data(), got);
        }
        notify();
    }
    if (!lost.empty()) {
        {
            std::lock_guard lock(m_lock);
            m_lost = true;
            m_lostReason = u"the device was disconnected (" + lost + u")";
        }
        notify();
    }
    CloseHandle(ov.hEvent);
}

void MSComm::notify()
{
    // One message stands for everything that waits; the window takes it all.
    if (!m_posted.exchange(true))
        PostMessageW(static_cast<HWND>(m_window), m_message, 0, 0);
}

void MSComm::setInBufferCount(int count)
{
    if (count != 0 || !m_handle)
        return;
    PurgeComm(static_cast<HANDLE>(m_handle), PURGE_RXCLEAR);
    {
        std::lock_guard lock(m_lock);
        m_bytes.clear();
    }
    m_decoder.reset();
    m_flushDue = false;
    KillTimer(static_cast<HWND>(m_window), LineQuietTimer);
}

int MSComm::inBufferCount()
{
    std::lock_guard lock(m_lock);
    return static_cast<int>(std::min<std::size_t>(m_bytes.size(), 32767));
}

int MSComm::commEvent()
{
    m_posted = false;
    std::lock_guard lock(m_lock);
    return m_bytes.empty() && !m_lost && !m_flushDue ? comm::EvNone : comm::EvReceive;
}

void MSComm::lineQuiet()
{
    KillTimer(static_cast<HWND>(m_window), LineQuietTimer);
    m_flushDue = m_decoder.lineOpen();
}

std::u16string MSComm::inputAll()
{
    std::u16string text = input();
    text += m_decoder.flush();
    return text;
}

std::u16string MSComm::input()
{
    std::string bytes;
    bool lost = false;
    std::u16string reason;
    {
        std::lock_guard lock(m_lock);
        bytes.swap(m_bytes);
        lost = m_lost;
        reason = m_lostReason;
    }
    std::u16string text = m_decoder.decode(bytes);
    // A line's held bytes (an incomplete character, text not yet known to
    // be UTF-8) are decided once the line has been quiet for a few
    // character times, or when the device has gone.
    if (lost || (m_flushDue && bytes.empty()))
        text += m_decoder.flush();
    m_flushDue = false;
    const HWND window = static_cast<HWND>(m_window);
    if (m_decoder.lineOpen()) {
        const auto settings = core::parseSerialSettings(m_settings).value_or(core::SerialSettings{});
        SetTimer(window, LineQuietTimer, static_cast<UINT>(core::tailWaitMs(settings)), nullptr);
    } else {
        KillTimer(window, LineQuietTimer);
    }
    if (const std::size_t replaced = m_decoder.takeReplaced())
        toStderr(u"ScnFerry: " + texts::decimal(static_cast<long long>(replaced)) +
                 u" received bytes were not valid in " + core::fromUtf8(m_decoder.legacyName()) +
                 u" and were typed as U+FFFD");
    if (text.empty() && lost) {
        // Reported once: the port is closed with it.
        close();
        {
            std::lock_guard lock(m_lock);
            m_lost = false;
        }
        fail(core::err::DeviceLost, reason);
    }
    if (lost) {
        // The loss is told with the next notification, after this text.
        m_posted = false;
        notify();
    }
    return text;
}

} // namespace win
