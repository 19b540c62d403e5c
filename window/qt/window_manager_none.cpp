// Where the build has no X11 support the window keeps its taskbar button, and its frame is what
// Qt reports.
#include <QWindow>

#include "window/qt/window_manager.h"

namespace cfq::window {

void keep_off_taskbar(QWindow&) {}

QMargins frame_to_come(QWindow& window) { return window.frameMargins(); }

}  // namespace cfq::window
