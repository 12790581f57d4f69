// SPDX-License-Identifier: MIT
#include "platform/keyboard/scan_joiner.h"

namespace platform {

// Cuts after the last CR or LF: with m_open "ab\ncd", end stops at 3, so it returns "ab\n" and
// keeps "cd".
QString ScanJoiner::add(const QString &burst)
{
    m_open += burst;
    qsizetype end = m_open.size();
    while (end > 0 && m_open[end - 1] != QLatin1Char('\r') && m_open[end - 1] != QLatin1Char('\n'))
        --end;
    QString whole = m_open.left(end);
    m_open.remove(0, end);
    return whole;
}

} // namespace platform
