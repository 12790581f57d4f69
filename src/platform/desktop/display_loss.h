// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

namespace platform {

// The display going away is the end of the desktop session, not a failure.
// Qt notices it on the GUI thread, says the connection broke and ends the
// process with status 1 at once; instead `end` runs there first and must
// not return (it ends the process itself). Install after the application
// object exists; null uninstalls.
void onDisplayLost(std::function<void()> end);

} // namespace platform
