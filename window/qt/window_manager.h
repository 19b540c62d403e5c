// What the window asks of the window manager before it is shown, where the windowing system has
// such requests: no taskbar button, and the size of the frame it will draw.
#pragma once

#include <QMargins>
#include <QPoint>

class QWindow;

namespace cfq::window {

// Both are called after the native window exists and before it is shown.
void keep_off_taskbar(QWindow& window);

// The frame the window manager will draw around the window: before the window is mapped Qt
// knows none, so a window centred by Qt's margins alone sits off centre by the title bar.
QMargins frame_to_come(QWindow& window);

// Marks the window as an installer window and gives the top-left of its client area moved right
// and down by `step` while another installer window (of any process) has its client area there,
// as far as `screen` allows: a second window for another file does not hide the first.
QPoint cascaded(QWindow& window, QPoint client, QRect outer, QRect screen, int step);

}  // namespace cfq::window
