// Where the build has no X11 support the window keeps its taskbar button, its frame is what Qt
// reports, and it is not cascaded from other installer windows.
#include <QWindow>

#include "window/qt/window_manager.h"

namespace cfq::window {

void keep_off_taskbar(QWindow&) {}

struct FrameToCome::Asked {};

FrameToCome::FrameToCome(QWindow& window) : window_(window) {}

FrameToCome::~FrameToCome() = default;

QMargins FrameToCome::margins() { return window_.frameMargins(); }

QPoint cascaded(QWindow&, QPoint client, QRect, QRect, int) { return client; }

}  // namespace cfq::window
