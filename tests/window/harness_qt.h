// The Qt window loaded over a real download folder, for tests.
#pragma once

#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <QTest>

#include <string>
#include <vector>

#include "window/harness.h"
#include "window/qt/qt_view.h"

namespace cfq::test {

class Harness : public ViewHarness<window::QtView, QStringList> {
  public:
    explicit Harness(const Files& files, bool real_message_box = false)
        : ViewHarness(files, real_message_box)
    {
    }

    bool load(const std::vector<std::string>& paths = {})
    {
        const bool loaded = form->load(paths);
        if (loaded && !QTest::qWaitForWindowActive(view.get()))
            qWarning("the window did not become active");
        // The file list, never shown, is made once the window has been drawn.
        if (loaded &&
            !QTest::qWaitFor([this] { return view->control(window::ElementId::File1) != nullptr; }))
            qWarning("the window was not drawn");
        return loaded;
    }

    // Whether an install started is over, its questions and messages done: the window is
    // no longer busy.
    bool idle()
    {
        return QTest::qWaitFor([this] { return !view->busy(); }, 30000);
    }

    // Null when no child has both this name and this type.
    template <typename T = QWidget> T* find(const char* name) const
    {
        return view->findChild<T*>(QString::fromLatin1(name));
    }
    QLineEdit* field(const char* name) const { return find<QLineEdit>(name); }
};

}  // namespace cfq::test
