// Where the build has no X11 support the window keeps its taskbar button.
#include "window/qt/skip_taskbar.h"

namespace cfq::window {

void keep_off_taskbar(QWindow&) {}

}  // namespace cfq::window
