// SPDX-License-Identifier: MIT
// Opening and closing the port: the traffic-light button.
#include "core/error.h"
#include "core/texts.h"
#include "windows/mainfrm.h"
#include "windows/services.h"
#include "windows/sermod.h"

void MainFrm::cmdStSt_Click()
{
    try {
        setBusyPointer(true);
        if (MSComm1().portOpen()) {
            // What was received before the click is typed all the same.
            keepWhatWasReceived();
            MSComm1().setPortOpen(false);
        }

        if (!SerMod::PortIsOpen) {
            if (SerMod::PortPath.empty())
                MSComm1().setCommPort(SerMod::PortNum);
            else
                MSComm1().setDevicePath(SerMod::PortPath);
            MSComm1().setSettings(SerMod::PortSettings);
            MSComm1().setInputLen(0);
            MSComm1().setRThreshold(1);
            MSComm1().setInBufferSize(1024);
            MSComm1().setPortOpen(true);
            // Whatever arrived before the port was ours to read is dropped.
            MSComm1().setInBufferCount(0);
            SerMod::PortIsOpen = true;
            m_cmdStStPicture = m_open;
            InvalidateRect(cmdStSt, nullptr, TRUE);
            setLabel(LbState, texts::PortState(SerMod::PortText(), true), false);
            UpdateWindow(LbState);
        } else {
            SerMod::PortIsOpen = false;
            m_lineEnd.forget();
            if (MSComm1().portOpen())
                MSComm1().setPortOpen(false);
            m_cmdStStPicture = m_closed;
            InvalidateRect(cmdStSt, nullptr, TRUE);
            setLabel(LbState, texts::PortState(SerMod::PortText(), false), false);
            UpdateWindow(LbState);
        }
        setBusyPointer(false);
    } catch (const core::RuntimeError &e) {
        // One message for every cause, as users know it; the cause itself
        // goes to standard error, since it is what tells how to fix it.
        win::toStderr(u"ScnFerry: " + SerMod::PortText() + u": " + e.description());
        win::MsgBox(texts::PortUnavailable, win::BoxStyle::Critical);
        win::End(1);
    }
}
