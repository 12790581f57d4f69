// SPDX-License-Identifier: MIT
// The Windows tests' own helper, run under Wine beside ScnFerry.exe:
//   wintest receive LOG [quiet]   a window that records every character it
//                                 receives into LOG (UTF-8, rewritten whole);
//                                 quiet: recorded only, not put into its edit
//                                 control (whose layout work grows with its text)
//   wintest focus TITLE MS        bring the top window TITLE to the front and
//                                 confirm that it is there
//   wintest box BUTTON OUT MS     wait for ScnFerry's message box, write its
//                                 text to OUT, press BUTTON (ok, yes, no) and
//                                 confirm that the box has gone; "none"
//                                 leaves it open
//   wintest state OUT MS          wait for ScnFerry's main window and write
//                                 its visibility and its texts to OUT
//   wintest post MSG WPARAM LPARAM  post a message to ScnFerry's main window
//   wintest menu KEY MS           wait for a pop-up menu and choose the item
//                                 with access key KEY (or "escape" to close it)
//   wintest startup OUT MS READY COMMAND  time COMMAND until the state box
//                                 reads READY (milliseconds to OUT)
//   wintest version EXE OUT       the version record's texts and the icon count
//   wintest traywait N MS         wait until the notification area holds N icons
//   wintest shellrestart          take ScnFerry's icon away and tell it the
//                                 taskbar was created anew
//   wintest openport N            open COMn and close it again (exit 0 if free)
// Waits poll with a deadline and fail loudly (exit 2) when it passes.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

const wchar_t *const Title = L"Scanferry 0.01";
const wchar_t *const MainClass = L"ScnFerryMainFrm";
const wchar_t *const ReceiverTitle = L"ScnFerry test receiver";

std::string utf8(const std::wstring &w)
{
    if (w.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Written beside and renamed over, so a reader never sees half a file.
void writeWhole(const std::wstring &path, const std::string &data)
{
    const std::wstring tmp = path + L".tmp";
    FILE *f = _wfopen(tmp.c_str(), L"wb");
    if (!f)
        std::exit(3);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

template <class F> bool waitFor(DWORD ms, F done)
{
    const ULONGLONG until = GetTickCount64() + ms;
    while (!done()) {
        if (GetTickCount64() > until)
            return false;
        Sleep(20); // a poll interval; the deadline above bounds the wait
    }
    return true;
}

std::wstring textOf(HWND h)
{
    wchar_t buf[4096] = {};
    GetWindowTextW(h, buf, 4096);
    return buf;
}

// ---- receive ----
std::wstring g_log, g_logPath;
WNDPROC g_editProc = nullptr;
bool g_quiet = false; // record only: the edit control's own work left out

LRESULT CALLBACK editProc(HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_CHAR) {
        // Every character as it arrived, controls included (Ctrl+] is 0x1D,
        // Return 0x0D), which the edit control itself would not keep.
        g_log += static_cast<wchar_t>(wp);
        SetTimer(GetParent(h), 1, USER_TIMER_MINIMUM, nullptr);
        if (g_quiet)
            return 0;
    } else if (msg == WM_KEYDOWN && wp == VK_DELETE) {
        g_log += L'\x7F';
        SetTimer(GetParent(h), 1, USER_TIMER_MINIMUM, nullptr);
    }
    return CallWindowProcW(g_editProc, h, msg, wp, lp);
}

LRESULT CALLBACK receiverProc(HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
    static HWND edit;
    switch (msg) {
    case WM_CREATE:
        edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_WANTRETURN, 0, 0, 400, 200, h,
                               nullptr, nullptr, nullptr);
        g_editProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(editProc)));
        return 0;
    case WM_TIMER:
        // Timers come only when no other message waits: the log is written
        // once a run of keys has been taken, not once a key.
        KillTimer(h, 1);
        writeWhole(g_logPath, utf8(g_log));
        return 0;
    case WM_SETFOCUS:
    case WM_ACTIVATE:
        SetFocus(edit);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

int receive(const wchar_t *log, bool quiet)
{
    g_logPath = log;
    g_quiet = quiet;
    writeWhole(g_logPath, "");
    WNDCLASSW wc{};
    wc.lpfnWndProc = receiverProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ScnFerryTestReceiver";
    RegisterClassW(&wc);
    const HWND w = CreateWindowExW(0, wc.lpszClassName, ReceiverTitle, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 420, 240,
                                   nullptr, nullptr, wc.hInstance, nullptr);
    SetForegroundWindow(w);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
}

int focus(const wchar_t *title, DWORD ms)
{
    HWND w = nullptr;
    if (!waitFor(ms, [&] { return (w = FindWindowW(nullptr, title)) != nullptr; }))
        return 2;
    return waitFor(ms, [&] {
               if (GetForegroundWindow() == w)
                   return true;
               SetForegroundWindow(w);
               return false;
           })
               ? 0
               : 2;
}

HWND findBox()
{
    HWND box = nullptr;
    while ((box = FindWindowExW(nullptr, box, L"#32770", Title)) != nullptr)
        if (IsWindowVisible(box))
            return box;
    return nullptr;
}

int box(const wchar_t *button, const wchar_t *out, DWORD ms)
{
    HWND b = nullptr;
    if (!waitFor(ms, [&] { return (b = findBox()) != nullptr; }))
        return 2;
    writeWhole(out, utf8(textOf(GetDlgItem(b, 0xFFFF))));
    if (!wcscmp(button, L"none"))
        return 0; // seen, left open
    const int id = !wcscmp(button, L"yes") ? IDYES : !wcscmp(button, L"no") ? IDNO : IDOK;
    PostMessageW(b, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(b, id)));
    return waitFor(ms, [&] { return !IsWindow(b); }) ? 0 : 2;
}

int state(const wchar_t *out, DWORD ms)
{
    HWND w = nullptr;
    if (!waitFor(ms, [&] { return (w = FindWindowW(MainClass, nullptr)) != nullptr; }))
        return 2;
    std::wstring text = IsWindowVisible(w) ? L"visible\n" : L"hidden\n";
    RECT r{};
    GetWindowRect(w, &r);
    text += std::to_wstring(r.left) + L"," + std::to_wstring(r.top) + L"," + std::to_wstring(r.right - r.left) + L"," +
            std::to_wstring(r.bottom - r.top) + L"\n";
    // Which control has the keyboard focus in ScnFerry's thread (-1: none
    // of them), then the controls' texts.
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    GetGUIThreadInfo(GetWindowThreadProcessId(w, nullptr), &gui);
    int focus = -1, i = 0;
    for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT), ++i)
        if (c == gui.hwndFocus)
            focus = i;
    text += L"focus=" + std::to_wstring(focus) + L"\n";
    for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        text += textOf(c) + L"\n";
    writeWhole(out, utf8(text));
    return 0;
}

int menu(const wchar_t *key, DWORD ms)
{
    HWND w = nullptr;
    auto visibleMenu = [&] {
        w = nullptr;
        while ((w = FindWindowExW(nullptr, w, L"#32768", nullptr)) != nullptr)
            if (IsWindowVisible(w))
                return true;
        return false;
    };
    if (!waitFor(ms, visibleMenu))
        return 2;
    // An item by its access key (the letter after "&"), or Escape.
    if (!wcscmp(key, L"escape"))
        PostMessageW(w, WM_KEYDOWN, VK_ESCAPE, 0);
    else
        PostMessageW(w, WM_CHAR, key[0], 0);
    return waitFor(ms, [&] { return !visibleMenu(); }) ? 0 : 2;
}

// Starts `command` and times, on one clock inside Wine, how long it takes
// until ScnFerry's state box reads `ready`; writes the milliseconds to OUT
// and ends the program again.
int startup(const wchar_t *out, DWORD ms, const wchar_t *ready, const wchar_t *command)
{
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring line = command;
    LARGE_INTEGER freq, t0, t1;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&t0);
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return 3;
    auto isReady = [&] {
        const HWND w = FindWindowW(MainClass, nullptr);
        if (!w)
            return false;
        for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
            if (textOf(c) == ready)
                return true;
        return false;
    };
    const ULONGLONG until = GetTickCount64() + ms;
    while (!isReady()) {
        if (GetTickCount64() > until || WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0)
            return 2;
        // A short poll interval: spinning would take the very CPU the
        // starting program needs.
        Sleep(1);
    }
    QueryPerformanceCounter(&t1);
    writeWhole(out, std::to_string((t1.QuadPart - t0.QuadPart) * 1000.0 / static_cast<double>(freq.QuadPart)));
    TerminateProcess(pi.hProcess, 0);
    WaitForSingleObject(pi.hProcess, ms);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return 0;
}

// The executable's identity as Explorer shows it: the version record's
// strings and numbers, and how many icons the file holds.
int version(const wchar_t *exe, const wchar_t *out)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe, &ignored);
    if (!size)
        return 2;
    std::string data(size, '\0');
    if (!GetFileVersionInfoW(exe, 0, size, data.data()))
        return 2;
    std::wstring text;
    for (const wchar_t *key : {L"FileVersion", L"ProductVersion", L"ProductName", L"InternalName", L"OriginalFilename"}) {
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + key;
        wchar_t *value = nullptr;
        UINT len = 0;
        text += std::wstring(key) + L"=";
        if (VerQueryValueW(data.data(), path.c_str(), reinterpret_cast<void **>(&value), &len) && value)
            text += value;
        text += L"\n";
    }
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT len = 0;
    if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void **>(&fixed), &len) && fixed)
        text += L"fixed=" + std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." + std::to_wstring(LOWORD(fixed->dwFileVersionMS)) +
                L"." + std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." + std::to_wstring(LOWORD(fixed->dwFileVersionLS)) + L"\n";
    text += L"icons=" + std::to_wstring(ExtractIconExW(exe, -1, nullptr, nullptr, 0)) + L"\n";
    writeWhole(out, utf8(text));
    return 0;
}

// The icons in Wine's notification area (its own tray window when no
// desktop offers one).
int trayIcons()
{
    int n = 0;
    for (HWND tray = nullptr; (tray = FindWindowExW(nullptr, tray, L"__winex11_standalone_tray", nullptr));)
        for (HWND icon = nullptr; (icon = FindWindowExW(tray, icon, L"__winex11_tray_icon", nullptr));)
            n += IsWindowVisible(icon) ? 1 : 0;
    return n;
}

int trayWait(int expected, DWORD ms)
{
    return waitFor(ms, [&] { return trayIcons() == expected; }) ? 0 : 2;
}

// What a restart of the shell does to ScnFerry: its icon gone, then the
// taskbar's "TaskbarCreated" broadcast.
int shellRestart()
{
    const HWND w = FindWindowW(MainClass, nullptr);
    if (!w)
        return 2;
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = w;
    d.uID = 1;
    Shell_NotifyIconW(NIM_DELETE, &d);
    if (!waitFor(5000, [] { return trayIcons() == 0; }))
        return 2;
    return PostMessageW(w, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0) ? 0 : 2;
}

int post(UINT msg, WPARAM wp, LPARAM lp)
{
    const HWND w = FindWindowW(MainClass, nullptr);
    return w && PostMessageW(w, msg, wp, lp) ? 0 : 2;
}

int openPort(int n)
{
    const std::wstring name = L"\\\\.\\COM" + std::to_wstring(n);
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 1;
    CloseHandle(h);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    const std::wstring cmd = argc > 1 ? argv[1] : L"";
    auto num = [&](int i) { return static_cast<DWORD>(std::wcstoul(argv[i], nullptr, 0)); };
    if (cmd == L"receive" && (argc == 3 || argc == 4))
        return receive(argv[2], argc == 4 && !wcscmp(argv[3], L"quiet"));
    if (cmd == L"focus" && argc == 4)
        return focus(argv[2], num(3));
    if (cmd == L"box" && argc == 5)
        return box(argv[2], argv[3], num(4));
    if (cmd == L"state" && argc == 4)
        return state(argv[2], num(3));
    if (cmd == L"post" && argc == 5)
        return post(num(2), num(3), static_cast<LPARAM>(num(4)));
    if (cmd == L"startup" && argc == 6)
        return startup(argv[2], num(3), argv[4], argv[5]);
    if (cmd == L"version" && argc == 4)
        return version(argv[2], argv[3]);
    if (cmd == L"traywait" && argc == 4)
        return trayWait(static_cast<int>(num(2)), num(3));
    if (cmd == L"shellrestart" && argc == 2)
        return shellRestart();
    if (cmd == L"menu" && argc == 4)
        return menu(argv[2], num(3));
    if (cmd == L"openport" && argc == 3)
        return openPort(static_cast<int>(num(2)));
    std::fputs("usage: wintest receive|focus|box|state|menu|startup|version|traywait|shellrestart|post|openport ...\n", stderr);
    return 64;
}
