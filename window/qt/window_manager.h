// What the window asks of the window manager before it is shown, where the windowing system has
// such requests: no taskbar button, and the size of the frame it will draw.
#pragma once

#include <QMargins>
#include <QPoint>

#include <memory>

class QWindow;

namespace cfq::window {

// Both are called after the native window exists and before it is shown.
void keep_off_taskbar(QWindow& window);

// The frame the window manager will draw around the window: before the window is mapped Qt
// knows none, so a window centred by Qt's margins alone sits off centre by the title bar. It is
// asked for, on a thread of its own, once the native window has its kind and size, and read when
// the window is placed, so that the window manager answers while the rest of the window is made.
class FrameToCome {
  public:
    explicit FrameToCome(QWindow& window);
    ~FrameToCome();
    FrameToCome(const FrameToCome&) = delete;
    FrameToCome& operator=(const FrameToCome&) = delete;
    // The frame, waited for at most a quarter of a second from the asking.
    QMargins margins();

  private:
    struct Asked;
    QWindow& window_;
    std::unique_ptr<Asked> asked_;
};

// Marks the window as an installer window and gives the top-left of its client area moved right
// and down by `step` while another installer window (of any process) has its client area there,
// as far as `screen` allows: a second window for another file does not hide the first.
QPoint cascaded(QWindow& window, QPoint client, QRect outer, QRect screen, int step);

}  // namespace cfq::window
