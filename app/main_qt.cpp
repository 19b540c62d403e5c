// The program entry on Linux: the installer window in Qt.
#include <QApplication>

#include "platform/file_system.h"
#include "window/form.h"
#include "window/qt/qt_view.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    cfq::window::QtView view;
    cfq::window::Form form(view, cfq::native_file_system());
    if (!form.load())
        return 1;
    return QApplication::exec();
}
