// The Qt view: the layout table's controls, their keys, completion and drops, and the window.
#include "window/qt/qt_view.h"

#include <QAccessible>
#include <QApplication>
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
#include <QCloseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStringListModel>
#include <QStyleFactory>
#include <QStyleOption>
#include <QValidator>
#include <QWindow>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "window/qt/window_manager.h"

// The resources are in a static library, so they are registered by hand, outside any namespace.
static void register_resources() { Q_INIT_RESOURCE(cfq_installer); }

namespace cfq::window {
namespace {

// The progress bar's range: bytes in thousandths of all there are, as an int holds.
constexpr int progress_steps = 1000;

// The view whose work runs aside, for a program ended by exit(), as the toolkit ends it when the
// display goes away.
QtView* working_view = nullptr;

// Written by a signal that ends the program, read on the window's thread.
int termination_pipe[2] = {-1, -1};

extern "C" void on_termination(int signal)
{
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    (void)!::write(termination_pipe[1], &byte, 1);
    errno = saved;
}

QString qt(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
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

// Draws a ring inside a push button that has the focus. The default button is drawn alike with
// and without the focus in many styles, so the ring is what shows where the keyboard is: a band
// of the desktop's selection colour around one of the button's text colour, which the style
// keeps apart from the button's face, so that it reads as the focus and not as a border.
class FocusRingStyle final : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        QProxyStyle::drawControl(element, option, painter, widget);
        if (element != CE_PushButton || !(option->state & State_HasFocus))
            return;
        // Two pixels a band where the button has the room, never over its text.
        const int inset = 3;
        const int room = (option->rect.height() - option->fontMetrics.height()) / 2 - inset;
        const int width = std::clamp(room / 2, 1, 2);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setPen(Qt::NoPen);
        QRect outer = option->rect.adjusted(inset, inset, -inset, -inset);
        for (const auto role : {QPalette::Highlight, QPalette::ButtonText}) {
            painter->setBrush(option->palette.color(role));
            const QRect inner = outer.adjusted(width, width, -width, -width);
            painter->drawRect(QRect(outer.left(), outer.top(), outer.width(), width));
            painter->drawRect(QRect(outer.left(), inner.bottom() + 1, outer.width(), width));
            painter->drawRect(QRect(outer.left(), inner.top(), width, inner.height()));
            painter->drawRect(QRect(inner.right() + 1, inner.top(), width, inner.height()));
            outer = inner;
        }
        painter->restore();
    }
};

void show_focus(QPushButton& button)
{
    auto* ring = new FocusRingStyle(QStyleFactory::create(button.style()->name()));
    ring->setParent(&button);
    button.setStyle(ring);
}

// A message box presses the button whose access key is typed even without Alt; the button that
// acts is pressed only with Alt, so that a letter typed by habit does not act.
class ActsOnlyWithAlt final : public QObject {
  public:
    explicit ActsOnlyWithAlt(const QAbstractButton& button) : key_(button.shortcut()) {}

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || key_.isEmpty())
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const auto chords = Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier;
        return !(key->modifiers() & chords) && key->key() == int(key_[0].key());
    }

  private:
    QKeySequence key_;
};

// Qt's own interface for a line edit tells screen readers "editable" even while the field is
// read-only, as the fields are while an install runs: this one tells it only while the field
// takes typing, and leaves all else to Qt's own.
class FieldAccessible final : public QAccessibleInterface {
  public:
    explicit FieldAccessible(QAccessibleInterface* toolkit)
        : toolkit_(toolkit), toolkit_id_(QAccessible::uniqueId(toolkit))
    {
    }
    ~FieldAccessible() override { QAccessible::deleteAccessibleInterface(toolkit_id_); }
    FieldAccessible(const FieldAccessible&) = delete;
    FieldAccessible& operator=(const FieldAccessible&) = delete;

    QAccessible::State state() const override
    {
        QAccessible::State state = toolkit_->state();
        if (state.readOnly)
            state.editable = false;
        return state;
    }

    bool isValid() const override { return toolkit_->isValid(); }
    QObject* object() const override { return toolkit_->object(); }
    QWindow* window() const override { return toolkit_->window(); }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override
    {
        return toolkit_->relations(match);
    }
    QAccessibleInterface* focusChild() const override { return toolkit_->focusChild(); }
    QAccessibleInterface* childAt(int x, int y) const override { return toolkit_->childAt(x, y); }
    QAccessibleInterface* parent() const override { return toolkit_->parent(); }
    QAccessibleInterface* child(int index) const override { return toolkit_->child(index); }
    int childCount() const override { return toolkit_->childCount(); }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return toolkit_->indexOfChild(child);
    }
    QString text(QAccessible::Text t) const override { return toolkit_->text(t); }
    void setText(QAccessible::Text t, const QString& text) override { toolkit_->setText(t, text); }
    QRect rect() const override { return toolkit_->rect(); }
    QAccessible::Role role() const override { return toolkit_->role(); }
    QColor foregroundColor() const override { return toolkit_->foregroundColor(); }
    QColor backgroundColor() const override { return toolkit_->backgroundColor(); }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return toolkit_->interface_cast(type);
    }
    void virtual_hook(int id, void* data) override { toolkit_->virtual_hook(id, data); }

  private:
    QAccessibleInterface* toolkit_;  // Qt's own, kept in Qt's cache under an id of its own
    QAccessible::Id toolkit_id_;
};

// Set while Qt's own interface for a line edit is asked for, from inside the factory.
bool asking_toolkit = false;

QAccessibleInterface* field_accessible(const QString& class_name, QObject* object)
{
    if (asking_toolkit || class_name != QLatin1String("QLineEdit") ||
        qobject_cast<QLineEdit*>(object) == nullptr)
        return nullptr;
    asking_toolkit = true;
    QAccessibleInterface* toolkit = QAccessible::queryAccessibleInterface(object);
    asking_toolkit = false;
    return toolkit == nullptr ? nullptr : new FieldAccessible(toolkit);
}

}  // namespace

QIcon program_icon()
{
    register_resources();
    return QIcon(QStringLiteral(":/cfq-installer.png"));
}

namespace {

// The table's twips as pixels for this screen and dialog font.
struct Scale {
    int dpi_x, dpi_y, unit_x, unit_y;
    int x(int twips) const
    {
        return font_scaled_pixels(twips, dpi_x, unit_x, reference_unit_width);
    }
    int y(int twips) const
    {
        return font_scaled_pixels(twips, dpi_y, unit_y, reference_unit_height);
    }
    // Each edge is scaled, so that neighbours stay as far apart as the table has them.
    QRect rect(const Element& e) const
    {
        return QRect(QPoint(x(e.left), y(e.top)),
                     QPoint(x(e.left + e.width) - 1, y(e.top + e.height) - 1));
    }
};

// The desktop's dialog font, often larger than the one the table was made for, grows the window
// by its base units, so that no text is cut.
Scale scale_for(const QFont& font)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QFontMetrics metrics(font);
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return {qRound(screen->logicalDotsPerInchX()), qRound(screen->logicalDotsPerInchY()),
            (metrics.horizontalAdvance(letters) / 26 + 1) / 2, metrics.height()};
}

}  // namespace

QtView::QtView()
{
    static const bool fields_told = (QAccessible::installFactory(field_accessible), true);
    (void)fields_told;
    setWindowTitle(qt(window_caption));
    setWindowIcon(program_icon());
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    const Scale scale = scale_for(font());
    setFixedSize(scale.x(client_width), scale.y(client_height));
    // The native window, of its kind and size, is made now, so that the window manager works
    // out its frame while the controls are made.
    create();
    frame_ = std::make_unique<FrameToCome>(*windowHandle());
    for (const auto& e : elements) {
        if (e.kind == ElementKind::file_list) {
            // Never shown: made once the window has been drawn (make_file_list).
            file_list_place_ = scale.rect(e);
            continue;
        }
        QWidget* control = make_control(e);
        control->setObjectName(qt(e.name));
        QRect place = scale.rect(e);
        // A label in a font larger than the table's grows down into the blank below it, where
        // it would otherwise be cut; one in a font of its own is measured once the window is
        // on its way to the screen, as loading that font takes longer than the rest of a label.
        if (e.kind == ElementKind::label && e.font == nullptr)
            place.setHeight(std::max(place.height(), control->fontMetrics().height()));
        control->setGeometry(place);
        control->setVisible(e.visible);
        controls_[static_cast<std::size_t>(e.id)] = control;
    }
    // A caption's access key moves to its field, which it also names to screen readers.
    for (const auto& e : elements)
        if (e.caption != e.id && e.kind == ElementKind::text_field)
            static_cast<QLabel*>(control(e.caption))->setBuddy(control(e.id));
    chain_focus();
    set_up_destination();
    set_up_boxes();
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("Progress"));
    progress_->setAccessibleName(QStringLiteral("Installing"));
    progress_->setGeometry(control(ElementId::Command1)->geometry());
    progress_->setRange(0, progress_steps);
    progress_->setFocusPolicy(Qt::NoFocus);
    progress_->hide();
    // However the program is made to end, it ends only once the install aside has.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { wait_for_work(true); });
}

QtView::~QtView()
{
    wait_for_work(true);
    if (working_view == this)
        working_view = nullptr;
}

void QtView::wait_for_work(bool stop)
{
    if (!worker_.joinable())
        return;
    if (stop && busy_ && cancelled)
        cancelled();
    worker_.join();
}

QWidget* QtView::make_control(const Element& e)
{
    switch (e.kind) {
    case ElementKind::picture:
        return make_picture();
    case ElementKind::label:
        return make_label(e);
    case ElementKind::text_field:
        return make_text_field(e);
    case ElementKind::push_button:
        return make_push_button(e);
    case ElementKind::file_list:
        break;
    }
    return nullptr;  // the file list is made by make_file_list
}

void QtView::make_file_list()
{
    if (control(ElementId::File1) != nullptr)
        return;
    const Element& e = element(ElementId::File1);
    // Never shown, and so made a window of its own: a screen reader, which is told of every
    // control inside the dialog, hidden ones too, hears nothing of it or its item.
    auto* list = new QListWidget(this);
    list->setWindowFlag(Qt::Window);
    list->setObjectName(qt(e.name));
    list->setGeometry(file_list_place_);
    list->setVisible(e.visible);
    if (!file_list_item_.isNull())
        list->addItem(file_list_item_);
    controls_[static_cast<std::size_t>(e.id)] = list;
}

void QtView::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    // What no one sees waits until the window is on the screen, drawn.
    if (!file_list_asked_) {
        file_list_asked_ = true;
        post([this] { make_file_list(); });
    }
}

QWidget* QtView::make_picture()
{
    auto* picture = new QLabel(this);
    // The window's own icon, read already for the window manager.
    picture->setPixmap(windowIcon().pixmap(32, 32));
    picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    picture->setFocusPolicy(Qt::NoFocus);
    return picture;
}

QWidget* QtView::make_label(const Element& e)
{
    auto* label = new QLabel(qt(e.text), this);
    label->setTextFormat(Qt::PlainText);  // a file name is never markup
    // Drawn from the top, as the table places it: its box reaches into the field below.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setFocusPolicy(Qt::NoFocus);
    if (e.font != nullptr) {
        // Its size follows the desktop's dialog font, as large beside it as in the table.
        const QFont dialog = font();
        const double ratio = e.font->points / reference_points;
        QFont font(qt(e.font->family));
        if (dialog.pointSizeF() > 0)
            font.setPointSizeF(dialog.pointSizeF() * ratio);
        else
            font.setPixelSize(qRound(dialog.pixelSize() * ratio));
        font.setBold(e.font->bold);
        font.setItalic(e.font->italic);
        label->setFont(font);
    }
    return label;
}

QWidget* QtView::make_text_field(const Element& e)
{
    auto* field = new QLineEdit(qt(e.text), this);
    field->setMaxLength(std::numeric_limits<int>::max());
    field->setAccessibleName(qt(caption_name(e)));
    field->setValidator(new FirstLineOnly(field));
    field->installEventFilter(this);
    return field;
}

QWidget* QtView::make_push_button(const Element& e)
{
    auto* button = new QPushButton(qt(e.text), this);
    button->setDefault(true);
    show_focus(*button);
    connect(button, &QPushButton::clicked, this, [this] {
        if (clicked && !busy_)
            clicked();
    });
    return button;
}

void QtView::chain_focus()
{
    // The focus chain in tab-index order; labels and hidden controls take no focus, and the
    // file list, a window apart, is no part of it.
    std::array<const Element*, element_count> by_tab{};
    std::size_t focusable = 0;
    for (const auto& e : elements)
        if (e.tab_index >= 0 && e.kind != ElementKind::file_list)
            by_tab[focusable++] = &e;
    std::sort(by_tab.begin(), by_tab.begin() + static_cast<std::ptrdiff_t>(focusable),
              [](const Element* a, const Element* b) { return a->tab_index < b->tab_index; });
    for (std::size_t i = 1; i < focusable; ++i)
        setTabOrder(control(by_tab[i - 1]->id), control(by_tab[i]->id));
}

void QtView::set_up_destination()
{
    destination_ = static_cast<QLineEdit*>(control(ElementId::Text1));
    // The completer is made at the first edit, before the field asks it for names to offer.
    connect(destination_, &QLineEdit::textEdited, this, &QtView::complete_folders);
    // Folder names offered stay the field's: left open once an access key or a click moves the
    // focus on, the list would take the next key typed elsewhere and type it into this field.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        if (old == destination_ && popup_ != nullptr && now != popup_ && popup_->isVisible())
            popup_->hide();
    });
}

void QtView::set_up_boxes()
{
    show_message = [this](const QString& text) {
        QMessageBox box(QMessageBox::Critical, qt(ProgramTitle), text, QMessageBox::Ok,
                        isVisible() ? this : nullptr);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    show_question = [this](const QString& text, const QString& act) {
        // Captioned as the window it is asked for, which names the file.
        QMessageBox box(QMessageBox::Warning, windowTitle(), text, QMessageBox::NoButton,
                        isVisible() ? this : nullptr);
        box.setTextFormat(Qt::PlainText);
        QPushButton* go = box.addButton(act, QMessageBox::DestructiveRole);
        QPushButton* cancel = box.addButton(QStringLiteral("&Cancel"), QMessageBox::RejectRole);
        show_focus(*go);
        show_focus(*cancel);
        ActsOnlyWithAlt guard(*go);
        box.installEventFilter(&guard);
        // Enter, a key repeat of the Enter that installed, and Esc all keep the files.
        box.setDefaultButton(cancel);
        box.setEscapeButton(cancel);
        box.exec();
        return box.clickedButton() == go;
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
        if (labels_measured_)
            show_file_name();
        else
            static_cast<QLabel*>(c)->setText(file_name_);
    } else if (auto* label = qobject_cast<QLabel*>(c))
        label->setText(qt(text));
    else if (id == ElementId::File1) {
        file_list_item_ = qt(text);
        if (auto* list = static_cast<QListWidget*>(c)) {
            list->clear();
            list->addItem(file_list_item_);
        }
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
    // Spoken whole, however it is drawn, and announced with the window.
    label->setAccessibleName(file_name_);
    setAccessibleDescription(QStringLiteral("Installs ") + file_name_);
}

void QtView::measure_labels()
{
    for (const auto& e : elements) {
        if (e.kind != ElementKind::label || e.font == nullptr)
            continue;
        QWidget* label = control(e.id);
        label->resize(label->width(), std::max(label->height(), label->fontMetrics().height()));
    }
    labels_measured_ = true;
    show_file_name();
}

void QtView::set_visible(ElementId id, bool visible)
{
    if (id == ElementId::File1 && visible)
        make_file_list();
    // The file list not made yet is hidden already.
    if (QWidget* c = control(id))
        c->setVisible(visible);
}

void QtView::show_centred()
{
    create();
    QWindow* window = windowHandle();
    keep_off_taskbar(*window);
    const QRect screen = window->screen()->geometry();
    if (frame_ == nullptr)
        frame_ = std::make_unique<FrameToCome>(*window);
    const QMargins frame = frame_->margins();
    frame_.reset();
    const QSize outer = size().grownBy(frame);
    // The client area is placed, the frame then drawn around it; a window for another config file
    // is cascaded from the one already there by the title bar's height.
    const QPoint corner(screen.x() + screen.width() / 2 - outer.width() / 2,
                        screen.y() + screen.height() / 2 - outer.height() / 2);
    const QPoint client = cascaded(*window, corner + QPoint(frame.left(), frame.top()),
                                   QRect(corner, outer), screen, std::max(frame.top(), 20));
    setGeometry(QRect(client, size()));
    show();
    // Before the first paint, which the event loop brings.
    if (!labels_measured_)
        measure_labels();
    raise();
    activateWindow();
    select_text(ElementId::Text1);
}

void QtView::select_text(ElementId field)
{
    auto* edit = static_cast<QLineEdit*>(control(field));
    // After a message box the window takes the keyboard back, where the typing goes on.
    if (isVisible())
        activateWindow();
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
}

void QtView::message(const std::string& text) { show_message(qt(text)); }

bool QtView::ask(const std::string& text, const std::string& act)
{
    return show_question(qt(text), qt(act));
}

void QtView::end_program()
{
    ended_ = true;
    hide();
    wait_for_work(false);
    quit();
}

void QtView::run_aside(std::function<void()> work, std::function<void()> done)
{
    wait_for_work(false);  // one at a time; the last has posted its end already
    // Ended by exit() (the display gone), the program would destroy its objects under the install
    // and cut it short anywhere: it is asked to stop and waited for first.
    static const bool waits_at_exit = std::atexit([] {
                                          if (working_view != nullptr)
                                              working_view->wait_for_work(true);
                                      }) == 0;
    (void)waits_at_exit;
    working_view = this;
    worker_ = std::thread([this, work = std::move(work), done = std::move(done)]() mutable {
        work();
        post(std::move(done));
    });
}

void QtView::post(std::function<void()> f)
{
    // Queued to this object, so that it runs on the window's thread whichever thread posts.
    QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

void QtView::set_busy(bool busy)
{
    busy_ = busy;
    for (const ElementId id : {ElementId::Text1, ElementId::Text2, ElementId::Text3}) {
        auto* field = static_cast<QLineEdit*>(control(id));
        field->setReadOnly(busy);
        // The toolkit tells of "read-only" only; "editable" changes with it.
        QAccessible::State changed;
        changed.editable = true;
        QAccessibleStateChangeEvent event(field, changed);
        QAccessible::updateAccessibility(&event);
    }
    if (!busy && progress_->isVisible()) {
        progress_->hide();
        control(ElementId::Command1)->show();
    }
}

void QtView::show_progress(std::uint64_t done, std::uint64_t total)
{
    if (!busy_)
        return;
    const int value = total == 0 ? progress_steps
                                 : static_cast<int>(std::min(done, total) * progress_steps / total);
    progress_->setValue(value);
    if (!progress_->isVisible()) {
        control(ElementId::Command1)->hide();
        progress_->show();
    }
}

void QtView::reject()
{
    if (!busy_) {
        QDialog::reject();
        return;
    }
    if (cancelled)
        cancelled();
}

void QtView::closeEvent(QCloseEvent* event)
{
    if (!busy_) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    if (cancelled)
        cancelled();
}

void QtView::complete_folders(const QString& typed)
{
    if (destination_->completer() == nullptr) {
        auto* completer = new QCompleter(new QStringListModel(this), this);
        completer->setCompletionMode(QCompleter::PopupCompletion);
        destination_->setCompleter(completer);
    }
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
    // The list is made, and watched, only once it has names to offer.
    if (popup_ == nullptr) {
        popup_ = destination_->completer()->popup();
        popup_->installEventFilter(this);
    }
    static_cast<QStringListModel*>(destination_->completer()->model())->setStringList(paths);
}

bool QtView::eventFilter(QObject* watched, QEvent* event)
{
    // Alt with a letter that is no access key here (its field hidden) types nothing: the field's
    // text stays, as in a native dialog. AltGr, which types, comes with Ctrl or without Alt.
    if (event->type() == QEvent::KeyPress && qobject_cast<QLineEdit*>(watched) != nullptr) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->modifiers() & Qt::AltModifier) && !(key->modifiers() & Qt::ControlModifier) &&
            !key->text().isEmpty())
            return true;
    }
    // Enter while folder names are offered but none is chosen installs, as it does without them.
    if (destination_ == nullptr)
        return QDialog::eventFilter(watched, event);  // still being made
    if (popup_ != nullptr && watched == popup_ && event->type() == QEvent::KeyPress) {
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
        } else if (event->type() == QEvent::Drop && !busy_) {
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

bool quit_on_termination()
{
    if (termination_pipe[0] != -1)
        return true;
    if (::pipe2(termination_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    auto* notifier = new QSocketNotifier(termination_pipe[0], QSocketNotifier::Read, qApp);
    // Taken on the window's thread in whatever loop runs, a message box's too; once the install
    // is over the signal ends the program as it would have at once.
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char byte = 0;
        if (::read(termination_pipe[0], &byte, 1) != 1)
            return;
        if (working_view != nullptr)
            working_view->wait_for_work(true);
        ::signal(byte, SIG_DFL);
        ::raise(byte);
    });
    struct sigaction action {};
    action.sa_handler = on_termination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool all = true;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // One ignored when the program started (nohup, a job run in the background) stays so.
        struct sigaction was {};
        all = ::sigaction(signal, nullptr, &was) == 0 &&
              (was.sa_handler == SIG_IGN || ::sigaction(signal, &action, nullptr) == 0) && all;
    }
    return all;
}

}  // namespace cfq::window
