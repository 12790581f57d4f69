// SPDX-License-Identifier: MIT
// The way out: every request to unload the window asks first.
#include "core/texts.h"
#include "windows/mainfrm.h"
#include "windows/services.h"
#include "windows/sermod.h"

void MainFrm::cmdEnd_Click()
{
    unload();
}

void MainFrm::mnuExit_Click()
{
    cmdEnd_Click();
}

void MainFrm::unload()
{
    if (!Form_QueryUnload())
        DestroyWindow(m_hwnd);
}

bool MainFrm::Form_QueryUnload()
{
    // Nothing is typed while the question is up, nor into it: a scan ending
    // in CR would answer it with Yes.
    m_typist->hold(true);
    const win::BoxAnswer answer = win::MsgBox(texts::ExitQuestion, win::BoxStyle::YesNoQuestion, m_hwnd);
    if (answer != win::BoxAnswer::Yes) {
        m_typist->hold(false);
        return true;
    }
    m_unloading = true;
    m_typist->stop();
    if (SerMod::PortIsOpen)
        MSComm1().setPortOpen(false);
    removeTrayIcon();
    return false;
}
