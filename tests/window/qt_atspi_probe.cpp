// The real Qt installer window, shown for a screen reader's view of it from another process:
// loaded over the config file named first, and with "question" the question before deleting
// for good shown over it. Prints "shown" once the window (or the question) is up.
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <string>

#include "platform/file_system.h"
#include "window/form.h"
#include "window/qt/qt_view.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("cfq-atspi-probe"));
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() < 2)
        return 2;
    const std::string config = arguments[1].toStdString();
    const bool question = arguments.size() > 2 && arguments[2] == QStringLiteral("question");
    cfq::window::QtView view;
    cfq::window::Form form(view, cfq::native_file_system());
    if (!form.load({config}))
        return 1;
    QTimer::singleShot(200, [&] {
        std::puts("shown");
        std::fflush(stdout);
        if (question) {
            const std::string folder = config.substr(0, config.rfind('/') + 1);
            view.ask(cfq::window::deletion_question({folder + "older.cf6"}, '/'),
                     "&Delete for good");
        }
    });
    return QApplication::exec();
}
