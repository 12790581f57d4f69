// SPDX-License-Identifier: MIT
// The icon in the notification area: minimising hides the window behind it,
// a double-click or "&Show" brings the window back.
#include "core/texts.h"
#include "windows/mainfrm.h"
#include "windows/sermod.h"

#include <algorithm>

void MainFrm::Form_Resize()
{
    if (m_state == WindowState::Minimized) {
        ShowWindow(m_hwnd, SW_HIDE);
        NOTIFYICONDATAW &d = SerMod::TrayIconData;
        d = {};
        d.cbSize = sizeof d;
        d.hWnd = m_hwnd;
        d.uID = 1;
        d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        // The window's mouse-move message, as the original: Form_MouseMove
        // tells the icon's notifications from real movement by the state.
        d.uCallbackMessage = WM_MOUSEMOVE;
        d.hIcon = m_linkSmall;
        const std::size_t n = std::min(texts::AppTitle.size(), std::size(d.szTip) - 1);
        std::copy_n(texts::AppTitle.begin(), n, d.szTip);
        m_inTray = true;
        addTrayIcon();
    }
    if (m_hwnd)
        RedrawWindow(m_hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void MainFrm::addTrayIcon()
{
    // The result is not looked at: without a notification area the window
    // is hidden all the same, as it was.
    Shell_NotifyIconW(NIM_ADD, &SerMod::TrayIconData);
}

void MainFrm::removeTrayIcon()
{
    m_inTray = false;
    Shell_NotifyIconW(NIM_DELETE, &SerMod::TrayIconData);
}

void MainFrm::Form_MouseMove(unsigned notification)
{
    if (m_state != WindowState::Minimized)
        return;
    switch (notification) {
    case WM_LBUTTONDBLCLK:
        mnuShow_Click();
        break;
    case WM_RBUTTONUP: {
        POINT at{};
        GetCursorPos(&at);
        // The menu closes by itself only when its owner is in front.
        SetForegroundWindow(m_hwnd);
        TrackPopupMenu(mnuTray, 0, at.x, at.y, 0, m_hwnd, nullptr);
        PostMessageW(m_hwnd, WM_NULL, 0, 0);
        break;
    }
    default:
        break;
    }
}

void MainFrm::mnuShow_Click()
{
    m_state = WindowState::Normal;
    ShowWindow(m_hwnd, SW_RESTORE);
    SetForegroundWindow(m_hwnd);
    removeTrayIcon();
    RedrawWindow(m_hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}
