// The Qt view: the layout table's controls, their keys, completion and drops, and the window.
#include "window/qt/qt_view.h"

#include <QAccessible>
#include <QCompleter>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QListWidget>
#include <QAbstractItemView>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QStringListModel>
#include <QValidator>
#include <QWindow>

#include <algorithm>
#include <limits>

#include "window/qt/window_manager.h"

// The resources are in a static library, so they are registered by hand, outside any namespace.
static void register_resources() { Q_INIT_RESOURCE(cfq_installer); }

namespace cfq::window {
namespace {

QString qt(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString caption_name(const Element& e)
{
    QString text = qt(element(e.caption).text);
    if (text.endsWith(':'))
        text.chop(1);
    return text;
}

// The folder a dropped item names, or "" when it is not a local folder.
QString dropped_folder(const QMimeData* data)
{
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1)
        return {};
    const QUrl url = data->urls().front();
    if (!url.isLocalFile() || !QFileInfo(url.toLocalFile()).isDir())
        return {};
    return QDir::toNativeSeparators(url.toLocalFile());
}

// Keeps a field on one line: text with line ends put into it (pasted, dropped) leaves only its
// first line, as a native single-line field does.
class FirstLineOnly final : public QValidator {
  public:
    using QValidator::QValidator;
    State validate(QString& text, int& cursor) const override
    {
        const auto line_end = std::find_if(text.cbegin(), text.cend(),
                                           [](QChar c) { return c == '\r' || c == '\n'; });
        if (line_end == text.cend())
            return Acceptable;
        // The field held no line end before, so they all came with the text inserted just
        // before the cursor: its first line stays, and what followed the cursor.
        const qsizetype first = line_end - text.cbegin();
        const qsizetype end = std::max<qsizetype>(cursor, first);
        text = text.left(first) + text.mid(end);
        cursor = static_cast<int>(first);
        return Acceptable;
    }
};

}  // namespace

QIcon program_icon()
{
    register_resources();
    return QIcon(QStringLiteral(":/cfq-installer.png"));
}

QtView::QtView()
{
    setWindowTitle(qt(window_caption));
    setWindowIcon(program_icon());
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);

    const QScreen* screen = QGuiApplication::primaryScreen();
    const int dpi_x = qRound(screen->logicalDotsPerInchX());
    const int dpi_y = qRound(screen->logicalDotsPerInchY());
    // The desktop's dialog font, often larger than the one the table was made for, grows the
    // window by its base units, so that no text is cut.
    const QFontMetrics metrics(font());
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const int unit_x = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
    const int unit_y = metrics.height();
    const auto x = [&](int twips) {
        return font_scaled_pixels(twips, dpi_x, unit_x, reference_unit_width);
    };
    const auto y = [&](int twips) {
        return font_scaled_pixels(twips, dpi_y, unit_y, reference_unit_height);
    };
    setFixedSize(x(client_width), y(client_height));

    for (const auto& e : elements) {
        QWidget* control = nullptr;
        switch (e.kind) {
        case ElementKind::picture: {
            auto* picture = new QLabel(this);
            picture->setPixmap(program_icon().pixmap(32, 32));
            picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            control = picture;
            break;
        }
        case ElementKind::label: {
            auto* label = new QLabel(qt(e.text), this);
            label->setTextFormat(Qt::PlainText);  // a file name is never markup
            // Drawn from the top, as the table places it: its box reaches into the field below.
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            control = label;
            break;
        }
        case ElementKind::text_field: {
            auto* field = new QLineEdit(qt(e.text), this);
            field->setMaxLength(std::numeric_limits<int>::max());
            field->setAccessibleName(caption_name(e));
            field->setValidator(new FirstLineOnly(field));
            control = field;
            break;
        }
        case ElementKind::push_button: {
            auto* button = new QPushButton(qt(e.text), this);
            button->setDefault(true);
            connect(button, &QPushButton::clicked, this, [this] {
                if (clicked)
                    clicked();
            });
            control = button;
            break;
        }
        case ElementKind::file_list:
            control = new QListWidget(this);
            break;
        }
        control->setObjectName(qt(e.name));
        // Each edge is scaled, so that neighbours stay as far apart as the table has them.
        control->setGeometry(QRect(QPoint(x(e.left), y(e.top)),
                                   QPoint(x(e.left + e.width) - 1, y(e.top + e.height) - 1)));
        if (e.font != nullptr) {
            QFont font(qt(e.font->family));
            font.setPointSizeF(e.font->points);
            font.setBold(e.font->bold);
            font.setItalic(e.font->italic);
            control->setFont(font);
        }
        if (e.kind == ElementKind::label || e.kind == ElementKind::picture)
            control->setFocusPolicy(Qt::NoFocus);
        control->setVisible(e.visible);
        controls_[static_cast<std::size_t>(e.id)] = control;
    }

    // The focus chain in tab-index order; labels and hidden controls take no focus.
    std::array<const Element*, element_count> by_tab{};
    std::size_t focusable = 0;
    for (const auto& e : elements)
        if (e.tab_index >= 0)
            by_tab[focusable++] = &e;
    std::sort(by_tab.begin(), by_tab.begin() + static_cast<std::ptrdiff_t>(focusable),
              [](const Element* a, const Element* b) { return a->tab_index < b->tab_index; });
    for (std::size_t i = 1; i < focusable; ++i)
        setTabOrder(control(by_tab[i - 1]->id), control(by_tab[i]->id));

    destination_ = static_cast<QLineEdit*>(control(ElementId::Text1));
    auto* completer = new QCompleter(new QStringListModel(this), this);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    destination_->setCompleter(completer);
    connect(destination_, &QLineEdit::textEdited, this, &QtView::complete_folders);
    destination_->installEventFilter(this);
    completer->popup()->installEventFilter(this);

    show_message = [this](const QString& text) {
        QMessageBox box(QMessageBox::Critical, qt(ProgramTitle), text, QMessageBox::Ok,
                        isVisible() ? this : nullptr);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    show_question = [this](const QString& text) {
        QMessageBox box(QMessageBox::Warning, qt(ProgramTitle), text,
                        QMessageBox::Yes | QMessageBox::No, isVisible() ? this : nullptr);
        box.setTextFormat(Qt::PlainText);
        return box.exec() == QMessageBox::Yes;
    };
    quit = [] { QCoreApplication::quit(); };
}

void QtView::set_text(ElementId id, const std::string& text)
{
    QWidget* c = control(id);
    if (auto* field = qobject_cast<QLineEdit*>(c))
        field->setText(qt(text));
    else if (id == ElementId::Label2) {
        file_name_ = qt(text);
        setWindowTitle(qt(caption_for(text)));
        show_file_name();
    } else if (auto* label = qobject_cast<QLabel*>(c))
        label->setText(qt(text));
    else if (auto* list = qobject_cast<QListWidget*>(c)) {
        list->clear();
        list->addItem(qt(text));
    }
}

std::string QtView::text(ElementId id) const
{
    QWidget* c = control(id);
    if (auto* field = qobject_cast<QLineEdit*>(c))
        return field->text().toStdString();
    if (id == ElementId::Label2)
        return file_name_.toStdString();
    if (auto* label = qobject_cast<QLabel*>(c))
        return label->text().toStdString();
    return {};
}

void QtView::show_file_name()
{
    // A name too long for the label ends in an ellipsis rather than being cut off unseen.
    auto* label = static_cast<QLabel*>(control(ElementId::Label2));
    label->setText(label->fontMetrics().elidedText(file_name_, Qt::ElideRight, label->width()));
    label->setToolTip(label->text() == file_name_ ? QString() : file_name_);
}

void QtView::set_visible(ElementId id, bool visible) { control(id)->setVisible(visible); }

void QtView::show_centred()
{
    create();
    QWindow* window = windowHandle();
    keep_off_taskbar(*window);
    const QRect screen = window->screen()->geometry();
    const QMargins frame = frame_to_come(*window);
    const QSize outer = size().grownBy(frame);
    // The client area is placed, the frame then drawn around it.
    setGeometry(QRect(QPoint(screen.x() + screen.width() / 2 - outer.width() / 2 + frame.left(),
                             screen.y() + screen.height() / 2 - outer.height() / 2 + frame.top()),
                      size()));
    show();
    raise();
    activateWindow();
    select_text(ElementId::Text1);
}

void QtView::select_text(ElementId field)
{
    auto* edit = static_cast<QLineEdit*>(control(field));
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
}

void QtView::message(const std::string& text) { show_message(qt(text)); }

bool QtView::ask(const std::string& text) { return show_question(qt(text)); }

void QtView::end_program()
{
    ended_ = true;
    hide();
    quit();
}

void QtView::complete_folders(const QString& typed)
{
    // Offers the subfolders of the folder typed so far, listed when that folder changes.
    const qsizetype cut = std::max(typed.lastIndexOf('/'), typed.lastIndexOf(QDir::separator()));
    const QString folder = typed.left(cut + 1);
    if (folder.isEmpty() || folder == listed_folder_)
        return;
    listed_folder_ = folder;
    QStringList paths;
    const auto names = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const auto& name : names)
        paths << folder + name + QDir::separator();
    static_cast<QStringListModel*>(destination_->completer()->model())->setStringList(paths);
}

bool QtView::eventFilter(QObject* watched, QEvent* event)
{
    // Enter while folder names are offered but none is chosen installs, as it does without them.
    if (watched == destination_->completer()->popup() && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        auto* popup = static_cast<QAbstractItemView*>(watched);
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !popup->currentIndex().isValid()) {
            popup->hide();
            static_cast<QPushButton*>(control(ElementId::Command1))->click();
            return true;
        }
    }
    if (watched == destination_) {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (!dropped_folder(drag->mimeData()).isEmpty()) {
                drag->acceptProposedAction();
                return true;
            }
        } else if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            const QString folder = dropped_folder(drop->mimeData());
            if (!folder.isEmpty()) {
                destination_->setText(folder);
                destination_->setFocus(Qt::OtherFocusReason);
                drop->acceptProposedAction();
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace cfq::window
