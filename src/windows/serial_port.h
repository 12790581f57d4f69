// SPDX-License-Identifier: MIT
#pragma once

#include "core/byte_decoder.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace win {

namespace comm {
inline constexpr int EvNone = 0;
inline constexpr int EvReceive = 2; // CommEvent: characters received
} // namespace comm

// The serial control MSComm1 on the comm API: \\.\COMn opened for
// overlapped reads, read by a thread of its own that collects the bytes and
// tells the window with one posted message per batch. The window thread
// takes them as text (Input) and learns of a lost device only after it has
// taken everything received before the loss.
class MSComm {
public:
    // `window` receives `message` whenever bytes or a loss wait.
    MSComm(void *window, unsigned message);
    ~MSComm();
    MSComm(const MSComm &) = delete;
    MSComm &operator=(const MSComm &) = delete;

    void setCommPort(std::int16_t port);
    void setDevicePath(std::u16string path);
    void setSettings(std::u16string_view settings); // 380 when malformed
    void setInputLen(int) {}                        // Input always takes all
    void setRThreshold(int) {}                      // a notification per batch
    void setInBufferSize(int size);
    void setPortOpen(bool open);
    bool portOpen() const { return m_handle != nullptr; }
    void setInBufferCount(int count); // 0 drops what waits
    int inBufferCount();
    // Everything waiting, as text. Throws DeviceLost (8020) once nothing
    // received before the loss is left.
    std::u16string input();
    // Everything waiting, the line's held tail included (the port closes).
    std::u16string inputAll();
    // The window's timer of this id fired: the line has been quiet for its
    // tail wait, so what is held of it is decided at the next Input.
    static constexpr UINT_PTR LineQuietTimer = 0x5C01;
    void lineQuiet();
    int commEvent();

    // "COM3" or the device path.
    std::u16string portName() const;

private:
    void open();
    void close();
    void readLoop();
    void notify();

    void *m_window;
    unsigned m_message;
    std::int16_t m_port = 1;
    std::u16string m_path;
    std::u16string m_settings = u"9600,N,8,1";
    unsigned m_inBufferSize = 1024;
    void *m_handle = nullptr;
    void *m_stop = nullptr; // event: the reader is to stop
    std::thread m_reader;
    core::ByteDecoder m_decoder;
    bool m_flushDue = false; // the line went quiet with bytes held

    std::mutex m_lock;
    std::string m_bytes;          // received, not yet taken
    bool m_lost = false;          // the reader met an error
    std::u16string m_lostReason;
    std::atomic<bool> m_posted{false};
};

} // namespace win
