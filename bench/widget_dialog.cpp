// The installer window's widgets and nothing else: a Qt dialog of its size with its six labels
// (one holding the icon, one in the file name's font), its three text fields filled in and its
// default button, and no logic behind them.
#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "window/layout.h"

using namespace cfq::window;

namespace {

QString qt(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

int pixels(int twips) { return twips_to_pixels(twips, 96); }

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QIcon icon(QStringLiteral(":/cfq-installer.png"));
    QDialog dialog;
    dialog.setWindowTitle(qt(window_caption));
    dialog.setWindowIcon(icon);
    dialog.setFixedSize(pixels(client_width), pixels(client_height));
    for (const auto& e : elements) {
        QWidget* widget = nullptr;
        switch (e.kind) {
        case ElementKind::picture: {
            auto* picture = new QLabel(&dialog);
            picture->setPixmap(icon.pixmap(32, 32));
            widget = picture;
            break;
        }
        case ElementKind::label:
            widget = new QLabel(qt(e.text.empty() ? "rally.cf6" : e.text), &dialog);
            break;
        case ElementKind::text_field:
            widget = new QLineEdit(qt(e.text.empty() ? "C:\\Zorvan\\zorvan.exe" : e.text), &dialog);
            break;
        case ElementKind::push_button: {
            auto* button = new QPushButton(qt(e.text), &dialog);
            button->setDefault(true);
            widget = button;
            break;
        }
        case ElementKind::file_list:
            continue;
        }
        widget->setGeometry(pixels(e.left), pixels(e.top), pixels(e.width), pixels(e.height));
        if (e.font != nullptr) {
            QFont font(qt(e.font->family));
            font.setPointSizeF(e.font->points);
            font.setBold(e.font->bold);
            font.setItalic(e.font->italic);
            widget->setFont(font);
        }
    }
    dialog.show();
    return QApplication::exec();
}
