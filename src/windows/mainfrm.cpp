// SPDX-License-Identifier: MIT
// The main window: its controls laid out in twips, its colours and
// pictures, and the window procedure that dispatches to the handlers.
#include "windows/mainfrm.h"

#include "core/error.h"
#include "core/texts.h"
#include "windows/resource_ids.h"
#include "windows/services.h"
#include "windows/sermod.h"
#include "windows/twips.h"

#include <windowsx.h>

namespace {


enum ControlId : int { IdStSt = 101, IdEnd = 102, IdShow = 201, IdExit = 202 };

constexpr COLORREF WindowColour = RGB(255, 192, 128);
constexpr COLORREF ButtonFace = RGB(255, 192, 255);

const wchar_t *const ClassName = L"ScnFerryMainFrm";

struct TwipsRect {
    int left, top, width, height;
};
// Designed places, in twips of the client area.
constexpr TwipsRect cmdStStPlace{75, 90, 750, 645};
constexpr TwipsRect cmdEndPlace{3885, 90, 750, 645};
constexpr TwipsRect Label2Place{758, 780, 3135, 195};
constexpr TwipsRect Label1Place{960, 45, 2790, 195};
constexpr TwipsRect LbStatePlace{810, 480, 3090, 255};
constexpr TwipsRect Label6Place{1215, 240, 2250, 195};

HFONT makeFont(int dpi, bool bold)
{
    // MS Sans Serif 8.25 points; Windows maps it to its bitmap font, Wine
    // to a sans-serif substitute.
    return CreateFontW(-MulDiv(825, dpi, 7200), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
}

HICON loadIcon(int id, int size)
{
    return static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

} // namespace

MainFrm::MainFrm()
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    {
        const HDC screen = GetDC(nullptr);
        m_dpi = GetDeviceCaps(screen, LOGPIXELSX);
        ReleaseDC(nullptr, screen);
    }
    m_link = loadIcon(IDI_LINK, GetSystemMetrics(SM_CXICON));
    m_linkSmall = loadIcon(IDI_LINK, GetSystemMetrics(SM_CXSMICON));
    m_open = loadIcon(IDI_OPEN, 32);
    m_closed = loadIcon(IDI_CLOSED, 32);
    m_end = loadIcon(IDI_END, 32);
    m_cmdStStPicture = m_open;
    m_font = makeFont(m_dpi, false);
    m_bold = makeFont(m_dpi, true);
    m_back = CreateSolidBrush(WindowColour);

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &MainFrm::windowProc;
    wc.hInstance = instance;
    wc.hIcon = m_link;
    wc.hIconSm = m_linkSmall;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = m_back;
    wc.lpszClassName = ClassName;
    RegisterClassExW(&wc);

    m_taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    const std::u16string title(texts::AppTitle);
    // Fixed frame: a caption with the icon, minimise and close; no maximise.
    m_hwnd = CreateWindowExW(WS_EX_CONTROLPARENT, ClassName, win::wide(title),
                             WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN,
                             CW_USEDEFAULT, CW_USEDEFAULT, 100, 100, nullptr, nullptr, instance, this);
    if (!m_hwnd)
        throw core::RuntimeError(7, u"Out of memory: the window could not be created");
    m_typist = std::make_unique<win::Typist>(m_hwnd, WM_TYPIST);
    m_MSComm1 = std::make_unique<win::MSComm>(m_hwnd, WM_COMM_EVENT);
    createControls();
}

MainFrm::~MainFrm()
{
    m_MSComm1.reset();
    m_typist.reset();
    if (m_hwnd)
        DestroyWindow(m_hwnd);
    if (mnuTray)
        DestroyMenu(mnuTray);
    for (HICON icon : {m_link, m_linkSmall, m_open, m_closed, m_end})
        if (icon)
            DestroyIcon(icon);
    DeleteObject(m_font);
    DeleteObject(m_bold);
    DeleteObject(m_back);
}

win::MSComm &MainFrm::MSComm1()
{
    return *m_MSComm1;
}

void MainFrm::createControls()
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    auto make = [&](const wchar_t *cls, DWORD style, int id) {
        const HWND h = CreateWindowExW(0, cls, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, m_hwnd,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
        return h;
    };
    // Tab order: the traffic light, then the end button.
    cmdStSt = make(L"BUTTON", BS_OWNERDRAW | WS_TABSTOP, IdStSt);
    cmdEnd = make(L"BUTTON", BS_OWNERDRAW | WS_TABSTOP, IdEnd);
    Label2 = make(L"STATIC", SS_LEFT | SS_NOPREFIX, 0);
    Label1 = make(L"STATIC", SS_LEFT | SS_NOPREFIX, 0);
    LbState = make(L"STATIC", SS_CENTER | SS_CENTERIMAGE | SS_NOPREFIX | WS_BORDER, 0);
    Label6 = make(L"STATIC", SS_LEFT | SS_NOPREFIX, 0);
    SendMessageW(LbState, WM_SETFONT, reinterpret_cast<WPARAM>(m_bold), FALSE);
    layOut();
    setLabel(Label1, texts::Label1, true);
    setLabel(Label2, texts::Label2, true);
    setLabel(Label6, texts::Label6, true);
    setLabel(LbState, texts::LbStateInitial, false);

    // The icon's menu: "&Show" (default, drawn bold), a separator, "&Exit".
    mnuTray = CreatePopupMenu();
    const std::u16string show(texts::MnuShow), exit(texts::MnuExit);
    AppendMenuW(mnuTray, MF_STRING, IdShow, win::wide(show));
    AppendMenuW(mnuTray, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(mnuTray, MF_STRING, IdExit, win::wide(exit));
    SetMenuDefaultItem(mnuTray, IdShow, FALSE);
}

void MainFrm::layOut()
{
    auto place = [&](HWND h, const TwipsRect &r) {
        MoveWindow(h, win::twipsToPixels(r.left, m_dpi), win::twipsToPixels(r.top, m_dpi),
                   win::twipsToPixels(r.width, m_dpi), win::twipsToPixels(r.height, m_dpi), FALSE);
    };
    place(cmdStSt, cmdStStPlace);
    place(cmdEnd, cmdEndPlace);
    place(Label2, Label2Place);
    place(Label1, Label1Place);
    place(LbState, LbStatePlace);
    place(Label6, Label6Place);
}

void MainFrm::setLabel(HWND label, std::u16string_view text, bool fitText)
{
    const std::u16string t(text);
    SetWindowTextW(label, win::wide(t));
    if (fitText) {
        // Sized to its text: the left edge stays, the width follows.
        const HDC dc = GetDC(label);
        const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(label, WM_GETFONT, 0, 0)));
        SIZE size{};
        GetTextExtentPoint32W(dc, win::wide(t), static_cast<int>(t.size()), &size);
        SelectObject(dc, old);
        ReleaseDC(label, dc);
        RECT r;
        GetWindowRect(label, &r);
        MapWindowPoints(nullptr, m_hwnd, reinterpret_cast<POINT *>(&r), 2);
        MoveWindow(label, r.left, r.top, size.cx, r.bottom - r.top, TRUE);
    }
}

void MainFrm::drawButton(const DRAWITEMSTRUCT &item)
{
    RECT r = item.rcItem;
    const HBRUSH face = CreateSolidBrush(ButtonFace);
    FillRect(item.hDC, &r, face);
    DeleteObject(face);
    const bool pressed = item.itemState & ODS_SELECTED;
    DrawEdge(item.hDC, &r, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    const HICON picture = item.hwndItem == cmdStSt ? m_cmdStStPicture : m_end;
    const int shift = pressed ? 1 : 0;
    DrawIconEx(item.hDC, (r.left + r.right - 32) / 2 + shift, (r.top + r.bottom - 32) / 2 + shift, picture, 32, 32, 0,
               nullptr, DI_NORMAL);
    if (item.itemState & ODS_FOCUS) {
        InflateRect(&r, -4, -4);
        DrawFocusRect(item.hDC, &r);
    }
}

void MainFrm::setBusyPointer(bool busy)
{
    m_busyPointer = busy;
    SetCursor(LoadCursorW(nullptr, busy ? IDC_WAIT : IDC_ARROW));
}

void MainFrm::setWindowState(WindowState state)
{
    m_state = state;
}

void MainFrm::Show()
{
    // A window shown while minimised goes straight into the notification
    // area; it is never put on screen first.
    if (m_state == WindowState::Minimized)
        Form_Resize();
    else
        ShowWindow(m_hwnd, SW_SHOWNORMAL);
}

void MainFrm::Form_Load()
{
    // The designed client area, the top strip of it, inside this system's
    // own frame; placed from the work area as the original did from the
    // screen.
    RECT outer{0, 0, win::twipsToPixels(win::ClientWidthTwips, m_dpi), win::twipsToPixels(win::ClientHeightTwips, m_dpi)};
    AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrW(m_hwnd, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(m_hwnd, GWL_EXSTYLE)));
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const win::PixelRect at = win::formLoadPlacement({work.left, work.top, work.right, work.bottom},
                                                     outer.right - outer.left, outer.bottom - outer.top, m_dpi);
    MoveWindow(m_hwnd, at.left, at.top, at.right - at.left, at.bottom - at.top, FALSE);
    setLabel(LbState, u"", false);
    cmdStSt_Click();
}

LRESULT CALLBACK MainFrm::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_NCCREATE) {
        auto *self = static_cast<MainFrm *>(reinterpret_cast<CREATESTRUCTW *>(lp)->lpCreateParams);
        self->m_hwnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto *self = reinterpret_cast<MainFrm *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(hwnd, msg, wp, lp);
    // No exception may cross the system's frames: one that no handler took
    // is the runtime's error, reported by its own box.
    try {
        return self->handle(msg, wp, lp);
    } catch (const core::RuntimeError &e) {
        win::RuntimeErrorBox(e.number(), e.description());
    } catch (const std::exception &e) {
        win::RuntimeErrorBox(51, core::fromUtf8(e.what()));
    }
}

LRESULT MainFrm::handle(UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == m_taskbarCreated && m_taskbarCreated) {
        // The shell was restarted: without its icon again, a program in the
        // tray could not be reached any more.
        if (m_inTray)
            addTrayIcon();
        return 0;
    }
    switch (msg) {
    case WM_COMM_EVENT:
        MSComm1_OnComm();
        return 0;
    case WM_READ_ON:
        ReadPort();
        return 0;
    case WM_TYPIST:
        tellRefusals();
        return 0;
    case WM_TIMER:
        if (wp == win::MSComm::LineQuietTimer) {
            MSComm1().lineQuiet();
            MSComm1_OnComm();
            return 0;
        }
        break;
    case WM_MOUSEMOVE:
        // The icon's notifications arrive as this message (its callback
        // message), the notification's number in the low word of lParam.
        Form_MouseMove(LOWORD(lp));
        return 0;
    case WM_SIZE:
        if (wp == SIZE_MINIMIZED)
            m_state = WindowState::Minimized;
        else if (wp == SIZE_RESTORED || wp == SIZE_MAXIMIZED)
            m_state = WindowState::Normal;
        Form_Resize();
        return 0;
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case IdStSt: cmdStSt_Click(); break;
        case IdEnd: cmdEnd_Click(); break;
        case IdShow: mnuShow_Click(); break;
        case IdExit: mnuExit_Click(); break;
        }
        return 0;
    case WM_DRAWITEM:
        drawButton(*reinterpret_cast<const DRAWITEMSTRUCT *>(lp));
        return TRUE;
    case WM_CTLCOLORSTATIC: {
        const HDC dc = reinterpret_cast<HDC>(wp);
        const HWND label = reinterpret_cast<HWND>(lp);
        if (label == LbState) {
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            SetBkColor(dc, GetSysColor(COLOR_WINDOW));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        }
        SetTextColor(dc, label == Label1 ? RGB(255, 0, 0) : label == Label2 ? RGB(0, 0, 192) : GetSysColor(COLOR_BTNTEXT));
        SetBkColor(dc, WindowColour);
        return reinterpret_cast<LRESULT>(m_back);
    }
    case WM_SETCURSOR:
        if (m_busyPointer) {
            SetCursor(LoadCursorW(nullptr, IDC_WAIT));
            return TRUE;
        }
        break;
    case WM_SETFOCUS:
        // Only the two buttons take the focus, the traffic light first.
        SetFocus(m_lastFocus && IsWindow(m_lastFocus) ? m_lastFocus : cmdStSt);
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wp) == WA_INACTIVE) {
            const HWND focus = GetFocus();
            if (focus == cmdStSt || focus == cmdEnd)
                m_lastFocus = focus;
        }
        break;
    case WM_ACTIVATEAPP:
        // Typing waits while one of our windows has the focus.
        m_typist->focusChanged();
        break;
    case WM_CLOSE:
        unload();
        return 0;
    case WM_QUERYENDSESSION:
        // The end of the session asks the same question; No refuses it.
        // Yes unloads the window whether or not the session then ends (another
        // program may refuse it): port and icon are gone already.
        if (Form_QueryUnload())
            return FALSE;
        PostMessageW(m_hwnd, WM_UNLOAD, 0, 0);
        return TRUE;
    case WM_UNLOAD:
        DestroyWindow(m_hwnd);
        return 0;
    case WM_ENDSESSION:
        if (wp)
            win::End(0);
        return 0;
    case WM_DESTROY:
        m_hwnd = nullptr;
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(m_hwnd, msg, wp, lp);
}
