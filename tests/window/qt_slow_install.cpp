// The installer window over a file system whose writes are slow, as a stick's are: an install
// long enough to end the program in the middle of. Otherwise as the program.
#include <QApplication>

#include <chrono>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/slow_file_system.h"
#include "window/form.h"
#include "window/qt/qt_view.h"

int main(int argc, char** argv)
{
    int toolkit_argc = 1;
    QApplication app(toolkit_argc, argv);
    if (!cfq::window::quit_on_termination())
        return 1;
    // About 3 MB a second, in the install's pieces of 64 KiB.
    cfq::test::SlowFileSystem fs(cfq::native_file_system(), std::chrono::milliseconds(20));
    cfq::window::QtView view;
    cfq::window::Form form(view, fs);
    if (!form.load(std::vector<std::string>(argv + 1, argv + argc)))
        return 1;
    return QApplication::exec();
}
