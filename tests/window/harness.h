// The Qt window loaded over a real download folder, for tests.
#pragma once

#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <QTest>

#include <map>
#include <memory>
#include <string>

#include "support/download.h"
#include "window/form.h"
#include "window/qt/qt_view.h"

namespace cfq::test {

// A download folder holding the given files, made current, beside an empty Zorvan folder, with
// the window over them; its message boxes and the end of the program are recorded, not done.
class Harness : public Download {
  public:
    explicit Harness(const Files& files, bool real_message_box = false) : Download(files)
    {
        view = std::make_unique<window::QtView>();
        if (!real_message_box)
            view->show_message = [this](const QString& text) { messages << text; };
        view->quit = [this] { ++quits; };
        form = std::make_unique<window::Form>(*view, native_file_system());
    }

    bool load()
    {
        const bool loaded = form->load();
        if (loaded && !QTest::qWaitForWindowActive(view.get()))
            qWarning("the window did not become active");
        return loaded;
    }

    template <typename T = QWidget> T* find(const char* name) const
    {
        return view->findChild<T*>(QString::fromLatin1(name));
    }
    QLineEdit* field(const char* name) const { return find<QLineEdit>(name); }

    std::unique_ptr<window::QtView> view;
    std::unique_ptr<window::Form> form;
    QStringList messages;
    int quits = 0;
};

}  // namespace cfq::test
