// The program entry on Linux: the installer window in Qt.
#include <QApplication>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "window/form.h"
#include "window/qt/qt_view.h"

namespace {

// The paths to open, as bytes: a name need not be valid UTF-8. Qt has taken its own options out.
std::vector<std::string> command_line_paths(int argc, char** argv)
{
    return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    cfq::window::QtView view;
    cfq::window::Form form(view, cfq::native_file_system());
    if (!form.load(command_line_paths(argc, argv)))
        return 1;
    return QApplication::exec();
}
