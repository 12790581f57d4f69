// SPDX-License-Identifier: MIT
#pragma once

#include "core/keystroke_plan.h"
#include "core/line_end.h"
#include "windows/serial_port.h"
#include "windows/typist.h"

#include <windows.h>

#include <memory>
#include <string>

// The main window: the port's state between the traffic light and the end
// button, the icon in the notification area, and the way out. The window
// procedure hands each message to the handler of the same name as the
// system's own.
// The window's own messages: the serial control's and the typist's
// notifications, and requests it posts to itself.
inline constexpr UINT WM_COMM_EVENT = WM_APP + 1;
inline constexpr UINT WM_TYPIST = WM_APP + 2;
inline constexpr UINT WM_READ_ON = WM_APP + 3;
inline constexpr UINT WM_UNLOAD = WM_APP + 4;

class MainFrm {
public:
    enum class WindowState { Normal = 0, Minimized = 1 };

    MainFrm();
    ~MainFrm();
    MainFrm(const MainFrm &) = delete;
    MainFrm &operator=(const MainFrm &) = delete;

    HWND hWnd() const { return m_hwnd; }
    void setWindowState(WindowState state);
    void Show();

    void Form_Load();
    void cmdStSt_Click();
    void MSComm1_OnComm();
    void Form_Resize();
    void Form_MouseMove(unsigned notification);
    void mnuShow_Click();
    void cmdEnd_Click();
    void mnuExit_Click();
    // True cancels the unload.
    bool Form_QueryUnload();

private:
    static LRESULT CALLBACK windowProc(HWND, UINT, WPARAM, LPARAM);
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
    void createControls();
    void layOut();
    void drawButton(const DRAWITEMSTRUCT &item);
    void setLabel(HWND label, std::u16string_view text, bool fitText);
    void setBusyPointer(bool busy);

    void ReadPort();
    void typeBurst(std::u16string burst);
    void keepWhatWasReceived();
    [[noreturn]] void failReceiving(int number, const std::u16string &description);
    void tellRefusals();
    void addTrayIcon();
    void removeTrayIcon();
    void unload();

    HWND m_hwnd = nullptr;
    HWND cmdStSt = nullptr, cmdEnd = nullptr, Label1 = nullptr, Label2 = nullptr, Label6 = nullptr,
         LbState = nullptr;
    HICON m_link = nullptr, m_linkSmall = nullptr, m_open = nullptr, m_closed = nullptr, m_end = nullptr;
    HICON m_cmdStStPicture = nullptr;
    HWND m_lastFocus = nullptr;        // the button that had the focus  // open or closed: what cmdStSt shows
    HFONT m_font = nullptr, m_bold = nullptr;
    HBRUSH m_back = nullptr;
    HMENU mnuTray = nullptr;
    int m_dpi = 96;
    bool m_busyPointer = false;
    WindowState m_state = WindowState::Normal;
    bool m_inTray = false;
    bool m_reading = false;
    bool m_unloading = false;
    bool m_tellingRefusals = false;
    UINT m_taskbarCreated = 0;

    std::u16string ScanData;
    core::LineEndJoin m_lineEnd;
    std::unique_ptr<win::Typist> m_typist;
    std::unique_ptr<win::MSComm> m_MSComm1;
    win::MSComm &MSComm1();
};
