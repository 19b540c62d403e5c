// The toolkit's floor: an empty Qt dialog of the installer window's size.
#include <QApplication>
#include <QDialog>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setFixedSize(276, 209);
    dialog.show();
    return QApplication::exec();
}
