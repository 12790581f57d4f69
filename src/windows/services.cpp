// SPDX-License-Identifier: MIT
#include "windows/services.h"

#include "core/error.h"
#include "core/texts.h"

#include <windows.h>

#include <cstdio>

namespace win {

void toStderr(std::u16string_view text)
{
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE)
        return;
    std::u16string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            continue;
        lines += text[i];
    }
    lines += u'\n';
    const std::string bytes = core::toUtf8(lines);
    DWORD written = 0;
    // A console shows UTF-8 only with that output code page; a pipe or a
    // file takes the bytes as they are.
    DWORD mode = 0;
    if (GetConsoleMode(err, &mode)) {
        const std::wstring w(lines.begin(), lines.end());
        WriteConsoleW(err, w.data(), static_cast<DWORD>(w.size()), &written, nullptr);
        return;
    }
    WriteFile(err, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

BoxAnswer MsgBox(std::u16string_view prompt, BoxStyle style, void *owner)
{
    toStderr(prompt);
    const std::u16string text(prompt);
    const std::u16string title(texts::AppTitle);
    // A box without an owner would open behind the foreground window and
    // wait there unseen; MB_SETFOREGROUND brings it to the user.
    const int answer = MessageBoxW(static_cast<HWND>(owner), wide(text), wide(title),
                                   static_cast<UINT>(style) | MB_SETFOREGROUND);
    switch (answer) {
    case IDYES:
        return BoxAnswer::Yes;
    case IDNO:
        return BoxAnswer::No;
    default:
        return BoxAnswer::Ok;
    }
}

void DoEvents()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void End(unsigned status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    // TerminateProcess, not ExitProcess: no DLL detach and no static
    // destructor may run while the reader and typing threads still work.
    TerminateProcess(GetCurrentProcess(), status);
    ExitProcess(status);
}

void RuntimeErrorBox(int number, std::u16string_view description)
{
    MsgBox(texts::RuntimeErrorPrompt(number, description), BoxStyle::Critical);
    End(1);
}

std::u16string systemReason(unsigned long code)
{
    wchar_t *buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::u16string reason;
    if (n && buffer)
        reason.assign(reinterpret_cast<const char16_t *>(buffer), n);
    if (buffer)
        LocalFree(buffer);
    while (!reason.empty() && (reason.back() == u'\n' || reason.back() == u'\r' || reason.back() == u' ' ||
                               reason.back() == u'.'))
        reason.pop_back();
    if (reason.empty())
        reason = u"system error " + texts::decimal(static_cast<long long>(code));
    return reason;
}

} // namespace win
