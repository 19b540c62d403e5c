// The real Qt installer window, shown for a screen reader's view of it from another process:
// loaded over the config file named first, and with "question" the question before deleting
// for good shown over it, or with "offered" the folder names offered under the Zorvan field
// shown once and closed again, or with "busy" and a Zorvan folder an install into it under way on
// a slowed disk, its progress shown. Prints "shown" once the window (or the question) is up.
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/file_system.h"
#include "support/slow_file_system.h"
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
    const QString mode = arguments.size() > 2 ? arguments[2] : QString();
    const bool question = mode == QStringLiteral("question");
    const bool busy = mode == QStringLiteral("busy");
    // Slow enough that the install is still under way while the tree is walked.
    cfq::test::SlowFileSystem slow(cfq::native_file_system(), std::chrono::milliseconds(200));
    cfq::window::QtView view;
    cfq::window::Form form(view,
                           busy ? static_cast<cfq::FileSystem&>(slow) : cfq::native_file_system());
    if (!form.load({config}))
        return 1;
    if (busy) {
        if (arguments.size() < 4)
            return 2;
        static_cast<QLineEdit*>(view.control(cfq::window::ElementId::Text1))->setText(arguments[3]);
        static_cast<QPushButton*>(view.control(cfq::window::ElementId::Command1))->click();
        auto* bar = view.findChild<QProgressBar*>(QStringLiteral("Progress"));
        auto* poll = new QTimer(&app);
        QObject::connect(poll, &QTimer::timeout, [bar, poll] {
            if (bar == nullptr || !bar->isVisible())
                return;
            poll->stop();
            std::puts("shown");
            std::fflush(stdout);
        });
        poll->start(50);
        return QApplication::exec();
    }
    if (mode == QStringLiteral("offered")) {
        // The download folder's parent, typed as far as its last separator: the download
        // folder is offered.
        auto* field = static_cast<QLineEdit*>(view.control(cfq::window::ElementId::Text1));
        const QString typed = QString::fromStdString(config.substr(0, config.rfind('/') + 1));
        const QString parent = typed.left(typed.lastIndexOf('/', typed.size() - 2) + 1);
        QTimer::singleShot(100, [field, parent] {
            field->setFocus();
            field->setText(parent);
            Q_EMIT field->textEdited(parent);
            field->completer()->complete();
        });
        QTimer::singleShot(300, [field] {
            if (!field->completer()->popup()->isVisible())
                std::exit(3);  // nothing was offered: the check would see nothing
            field->completer()->popup()->hide();
        });
    }
    QTimer::singleShot(mode == QStringLiteral("offered") ? 500 : 200, [&] {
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
