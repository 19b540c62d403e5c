// The program entry on Linux: the installer window in Qt.
#include <QApplication>
#include <QMessageBox>

#include <algorithm>
#include <cstdio>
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

// The form reports what goes wrong in its own events; this is for what is left, as a window
// that cannot be made.
const char* const stopped = "The installer stopped on an error it could not recover from.";

int run(int argc, char** argv)
{
    QApplication app(argc, argv);
    try {
        cfq::window::QtView view;
        cfq::window::Form form(view, cfq::native_file_system());
        if (!form.load(command_line_paths(argc, argv)))
            return 1;
        return QApplication::exec();
    } catch (...) {
        QMessageBox::critical(
            nullptr,
            QString::fromUtf8(cfq::window::ProgramTitle.data(), cfq::window::ProgramTitle.size()),
            QString::fromUtf8(stopped));
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (...) {
        // Without an application object there is no box to show.
        std::fprintf(stderr, "%s\n", stopped);
        return 1;
    }
}
