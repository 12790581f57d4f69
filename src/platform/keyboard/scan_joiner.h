// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace platform {

// Hands over whole scans only. A scanner's line arrives in bursts (a dozen
// for one scan at 9600 baud); a keyboard that may refuse characters must
// decide for the whole scan, so what follows the last line end (CR or LF)
// of a burst is kept until the rest of its scan arrives or the line pauses.
class ScanJoiner {
public:
    // The whole scans among what has arrived so far, in order; empty while
    // all of it belongs to a scan still open.
    QString add(const QString &burst);
    // The line paused: the open scan is whole. Returns it and forgets it.
    QString flush() { return std::exchange(m_open, QString()); }
    // Characters of a scan still open.
    qsizetype open() const { return m_open.size(); }

private:
    QString m_open;
};

} // namespace platform
