// Keeping the window off the taskbar, where the windowing system has such a request.
#pragma once

class QWindow;

namespace cfq::window {

// Call after the native window exists and before it is shown.
void keep_off_taskbar(QWindow& window);

}  // namespace cfq::window
