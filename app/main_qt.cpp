// The program entry on Linux: the installer window in Qt.
#include <QApplication>
#include <QMessageBox>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/config/options.h"
#include "platform/file_system.h"
#include "platform/settings.h"
#include "window/form.h"
#include "window/qt/qt_view.h"

namespace {

// The arguments after the program's name, as bytes: a name need not be valid UTF-8.
std::vector<std::string> arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

// The form reports what goes wrong in its own events; this is for what is left, as a window
// that cannot be made.
const char* const stopped = "The installer stopped on an error it could not recover from.";

int run(int argc, char** argv)
{
    // Read before the toolkit starts, so that --help needs no display.
    const auto options = cfq::read_options(arguments(argc, argv));
    switch (options.action) {
    case cfq::Options::Action::help:
        std::fputs(cfq::help_text(cfq::Settings::user().where()).c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case cfq::Options::Action::version:
        std::fputs(cfq::version_text(CFQ_VERSION).c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case cfq::Options::Action::refuse:
        std::fputs(cfq::usage_text(options.refused).c_str(), stderr);
        return cfq::usage_status;
    case cfq::Options::Action::open:
        break;
    }
    // The toolkit gets no argument: every one is a path, even one that looks like its own options.
    int toolkit_argc = 1;
    QApplication app(toolkit_argc, argv);
    (void)cfq::window::quit_on_termination();  // where it could not, a signal ends at once
    try {
        cfq::window::QtView view;
        cfq::window::Form form(view, cfq::native_file_system());
        if (!form.load(options.paths))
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
