// The installer window in Qt on the offscreen platform: the real form, view and file system.
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QAbstractItemView>
#include <QCompleter>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStringListModel>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <vector>

#include "support/strict_windows_file_system.h"
#include "support/faulty_file_system.h"
#include "support/slow_file_system.h"
#include "support/mounts.h"
#include "support/sandbox.h"
#include "window/harness_qt.h"

using namespace cfq;
using namespace cfq::window;

namespace {

using test::Files;
using test::Harness;
using test::rally;
using test::SlowFileSystem;

// The values a progress bar had each time it was painted.
class PaintRecorder final : public QObject {
  public:
    // The recorder becomes a child of the bar it watches, so the bar deletes it and a test can
    // create it with new and never free it. The bar must not be null, as it is used at once.
    explicit PaintRecorder(QProgressBar* bar) : QObject(bar), bar_(bar)
    {
        bar->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        // An event filter runs before the widget handles the event, so the value noted here is the
        // one the bar is about to draw. A value set and replaced between two paints leaves no
        // entry, which is the point: the list shows what a user could have seen.
        if (event->type() == QEvent::Paint)
            values.push_back(bar_->value());
        // False hands the event on to the bar. Returning true would swallow it, and the bar would
        // no longer be painted at all while it is being watched.
        return false;
    }
    // In order of painting, with repeats kept: a repaint without progress adds the same number
    // again. A reader that wants distinct values has to drop the repeats itself, as the progress
    // test does with a set.
    std::vector<int> values;

  private:
    // Not owned. The bar is this object's parent and so outlives it up to the bar's own
    // destruction.
    QProgressBar* bar_;
};

// A config file that takes long to rewrite on a slow disk.
std::string large_config()
{
    // Two locations come first because a config file needs at least two entries to be loaded. The
    // filler that follows is there for its size alone, and the window shows none of it.
    std::string bytes = "C:\\Zorvan\\zorvan.exe\r\nC:\\Carts\\rally.bin\r\n";
    const std::string line(1000, 'x');
    // Each pass adds 1002 bytes, a line of 1000 and its CR LF. From the 42 bytes of the first two
    // lines it takes 3140 passes to go past 3,145,728, and the result is 3,146,322 bytes, which is
    // 49 pieces of 64 KiB. The last line is whole, so the size ends a little over 3 MiB.
    while (bytes.size() < 3 * 1024 * 1024)
        bytes += line + "\r\n";
    return bytes;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, calling init() before each one
// and before each row of a table-driven one. A slot whose name ends in _data is not run as a test:
// it fills the rows for the slot of the same name without that ending. Most tests build a Harness,
// load it, send keys to the widgets, wait with idle() for the install to end, then compare
// messages and a snapshot of the sandbox. The helpers under plain private are not slots, so they
// are never taken for tests.
class QtViewTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // The tests that check pixels run at the font the table was made for; those of larger fonts
    // set theirs.
    void init() { QApplication::setFont(reference_font()); }

    // Checks the window against the element table at the one scale where the numbers can be
    // compared exactly. The screen and font conditions come first: a failed check returns from the
    // test, so a wrong environment is reported as such and not as a list of misplaced controls.
    void layoutFollowsTheTableAt96Dpi()
    {
        // The division by 15 below holds at this resolution only.
        QCOMPARE(QGuiApplication::primaryScreen()->logicalDotsPerInchX(), 96.0);
        const QFontMetrics metrics(QApplication::font());
        // The layout grows once the font's units exceed those of the table. With both units at or
        // below the reference it stays at the table's size, which is what allows the fixed 276 by
        // 209 below.
        QVERIFY(metrics.height() <= reference_unit_height);
        QVERIFY(metrics.averageCharWidth() <= reference_unit_width);
        Harness h(rally);
        QVERIFY(h.load());
        QCOMPARE(h.view->size(), QSize(276, 209));
        // Equal minimum and maximum sizes are what keeps the user from resizing the window.
        QCOMPARE(h.view->minimumSize(), h.view->maximumSize());
        for (const auto& e : elements) {
            QWidget* control = h.find(std::string(e.name).c_str());
            QVERIFY2(control != nullptr, e.name.data());
            // Table units are divided by 15 with the remainder dropped, each number by itself. The
            // button, for one, must come out at left 6, top 164, width 263 and height 39, so a
            // left of 90 to 104 in the table would give the same 6.
            QCOMPARE(control->geometry(),
                     QRect(e.left / 15, e.top / 15, e.width / 15, e.height / 15));
        }
        // The captions as drawn, their access keys underlined rather than shown as "&".
        QCOMPARE(drawn(h.find<QLabel>("Label1(1)")->text()), QStringLiteral("Zorvan Location:"));
        QCOMPARE(drawn(h.find<QLabel>("Label1(3)")->text()), QStringLiteral("Program Location:"));
        QCOMPARE(drawn(h.find<QLabel>("Label1(2)")->text()), QStringLiteral("Cartridge Location:"));
        QCOMPARE(drawn(h.find<QPushButton>("Command1")->text()), QStringLiteral("Install"));
        // Being the default button is what lets Enter in a text field press Install, which many
        // tests below depend on.
        QVERIFY(h.find<QPushButton>("Command1")->isDefault());
        // The control has to exist, as find() is used without a null check here, but it must stay
        // out of sight.
        QVERIFY(!h.find("File1")->isVisible());
    }

    void noTextIsCutAtLargerDesktopFonts_data()
    {
        // The column names and types have to match the QFETCH lines of the test that reads them; a
        // mismatch stops the test at run time, not at compile time. Two families at five sizes
        // give ten rows, named like "Sans Serif 14 pt".
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("points");
        for (const char* family : {"Sans Serif", "Liberation Sans"})
            for (const int points : {9, 10, 11, 14, 20})
                QTest::addRow("%s %d pt", family, points) << QString::fromLatin1(family) << points;
    }

    void noTextIsCutAtLargerDesktopFonts()
    {
        QFETCH(QString, family);
        QFETCH(int, points);
        QFont desktop(family);
        desktop.setPointSize(points);
        // Set before the harness is made, so that the view is built and laid out with this font.
        // Nothing here puts the old font back: init() does so before the next row.
        QApplication::setFont(desktop);
        Harness h(rally);
        QVERIFY(h.load());
        // At 9 points the window may still fit the table's size, so growth is only demanded from
        // 10 points up, and then in both directions.
        if (points >= 10)
            QVERIFY(h.view->width() > 276 && h.view->height() > 209);
        const QRect client(QPoint(0, 0), h.view->size());
        std::vector<QWidget*> fields;
        for (const char* name : {"Text1", "Text3", "Text2", "Command1"})
            fields.push_back(h.find(name));
        for (const auto& e : elements) {
            QWidget* control = h.find(std::string(e.name).c_str());
            QVERIFY2(client.contains(control->geometry()), e.name.data());
            // Being inside the window is asked of every element, but the checks that follow
            // measure text and need a QLabel. The cast below relies on this test of the kind.
            if (e.kind != ElementKind::label)
                continue;
            auto* label = static_cast<QLabel*>(control);
            const QFontMetrics metrics(label->font());
            const QString text = label->text();
            // Height and width are measured with the label's own font, as the file name's label
            // uses a larger one than the captions do.
            QVERIFY2(metrics.height() <= label->height(), e.name.data());
            QVERIFY2(metrics.horizontalAdvance(text) <= label->width(), e.name.data());
            // The text as drawn, from the label's top; the label's box may reach a field.
            QVERIFY(label->alignment() & Qt::AlignTop);
            // Built from the size of the text and not of the label, since a label's box may
            // overlap a field without any harm to be seen. It is right only for text that starts
            // at the label's top left corner, hence the check of the alignment just above.
            const QRect drawn(label->geometry().topLeft(),
                              QSize(metrics.horizontalAdvance(text), metrics.height()));
            // Hidden or not, the four controls keep their places, so one loaded file is enough to
            // test every caption against every one of them.
            for (QWidget* field : fields)
                QVERIFY2(!drawn.intersects(field->geometry()),
                         qPrintable(QString::fromLatin1(e.name.data()) + " overlaps " +
                                    field->objectName()));
        }
        for (QWidget* field : fields) {
            const QFontMetrics metrics(field->font());
            // The field needs four pixels more than the line of text: with a font 20 pixels high
            // it must be at least 24 high.
            QVERIFY2(metrics.height() + 4 <= field->height(), qPrintable(field->objectName()));
        }
        auto* button = h.find<QPushButton>("Command1");
        QVERIFY(button->fontMetrics().horizontalAdvance(QStringLiteral("Install")) <
                button->width());
        // The file name grows with the desktop's font, as large beside it as in the table.
        QCOMPARE(h.find("Label2")->font().pointSizeF(), points * 9.75 / 8);
        // The example text is the longest thing a new user has to read in this field, so it has to
        // fit without scrolling. The comparison is strict, as text exactly as wide as the field
        // would touch its frame.
        QVERIFY(h.field("Text1")->fontMetrics().horizontalAdvance(h.field("Text1")->text()) <
                h.field("Text1")->width());
    }

    void windowIsAFixedCentredDialog()
    {
        Harness h(rally);
        QVERIFY(h.load());
        QCOMPARE(h.view->windowTitle(), QStringLiteral("rally.cf6 - Zorvan Config File Installer"));
        // A title bar offers just what these flags ask for. The close box has to be there, as
        // closing is one of the ways to leave without installing.
        const auto flags = h.view->windowFlags();
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        // An icon may give a pixmap smaller than the size asked for, and an icon that failed to
        // load gives an empty one. Getting exactly 32 by 32 therefore shows that an image of that
        // size was really there.
        const QImage icon = h.view->windowIcon().pixmap(32, 32).toImage();
        QCOMPARE(icon.size(), QSize(32, 32));
        QCOMPARE(h.find<QLabel>("Image1")->pixmap().size(), QSize(32, 32));

        // The whole screen and the outer frame are used, not the free area or the client size.
        // Each half is rounded down by itself, which can differ by a pixel from halving the
        // difference: for 800 and 277 this gives 400 - 138 = 262, while (800 - 277) / 2 is 261.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QRect outer = h.view->frameGeometry();
        QCOMPARE(outer.left(), screen.width() / 2 - outer.width() / 2);
        QCOMPARE(outer.top(), screen.height() / 2 - outer.height() / 2);
    }

    void fileNameIsShownInBoldItalicArial()
    {
        Harness h(rally);
        QVERIFY(h.load());
        auto* label = h.find<QLabel>("Label2");
        QCOMPARE(label->text(), QStringLiteral("rally.cf6"));
        const QFont font = label->font();
        // family() tells the name that was asked for, whether or not such a font is installed. The
        // font actually drawn is what QFontInfo tells further down.
        QCOMPARE(font.family(), QStringLiteral("Arial"));
        // This is the size beside an 8 point desktop font, which init() has set. The test of
        // larger fonts checks the same ratio at other sizes.
        QCOMPARE(font.pointSizeF(), 9.75);
        QVERIFY(font.bold());
        QVERIFY(font.italic());
        // Which font stands in for Arial depends on the machine. Without Liberation Sans there is
        // nothing to compare with, so the test warns and goes on where a failure would blame the
        // program for a missing package.
        if (QFontDatabase::families().contains(QStringLiteral("Liberation Sans")))
            QCOMPARE(QFontInfo(font).family(), QStringLiteral("Liberation Sans"));
        else
            qWarning("Liberation Sans is not installed: the stand-in for Arial is not checked");
        QCOMPARE(h.find<QLabel>("Label1(0)")->font(), QApplication::font(h.find("Label1(0)")));
    }

    void aFolderThatMayNotBeWrittenIsReportedAndTheWindowStays()
    {
        Harness h(rally);
        // Wraps the real file system and refuses new files in the one folder named below, so the
        // test needs no change of permissions, which would not stop a test run as root.
        test::StrictWindowsFileSystem strict(native_file_system());
        strict.protect_folder(h.box.folder("zorvan"));
        // A second form on the harness's view, because the file system is chosen when a form is
        // made. It is declared after the strict file system and so destroyed before it.
        Form form(*h.view, strict);
        QVERIFY(form.load());
        // Keyboard focus exists only in an active window; until then focusWidget() may be null and
        // the check at the end would fail for the wrong reason.
        QVERIFY(QTest::qWaitForWindowActive(h.view.get()));
        const auto before = h.box.snapshot();
        h.field("Text1")->setText(QString::fromStdString(h.box.path("zorvan")));
        // Enter is pressed in Text2 on purpose. Focus ending up in Text1 then shows that the
        // refusal moved it there, which pressing Enter in Text1 could not show.
        QTest::keyClick(h.field("Text2"), Qt::Key_Return);
        QVERIFY(h.idle());
        QCOMPARE(h.messages.size(), 1);
        QVERIFY2(h.messages.front().contains("may not create files in the folder \"" +
                                             QString::fromStdString(h.box.folder("zorvan")) +
                                             "\" (Access is denied)"),
                 qPrintable(h.messages.front()));
        QVERIFY(!h.view->ended());
        QCOMPARE(h.box.snapshot(), before);
        // Polled, not compared once, because focus can settle a little after the install is over.
        QTRY_COMPARE(QApplication::focusWidget(), h.field("Text1"));
        QCOMPARE(h.field("Text1")->selectedText(), h.field("Text1")->text());
    }

    void aFileNameTooLongForItsLabelEndsInAnEllipsis()
    {
        const QString long_name = QString(60, 'W') + ".cf6";
        // The same checks run on a name that fits and on one that cannot, so the cut is shown to
        // happen only when it is needed.
        for (const QString& name : {QStringLiteral("rally.cf6"), long_name}) {
            Harness h(Files{{name.toStdString(), "A\r\nB\r\n"}});
            QVERIFY(h.load());
            auto* label = h.find<QLabel>("Label2");
            const QFontMetrics metrics(label->font());
            QVERIFY2(metrics.horizontalAdvance(label->text()) <= label->width(),
                     qPrintable(label->text()));
            // The view keeps the whole name apart from what the label draws. Code that asks the
            // view for the text must get the name of the file and not the shortened form.
            QCOMPARE(QString::fromStdString(h.view->text(window::ElementId::Label2)), name);
            if (name == long_name) {
                // The ellipsis is one character, U+2026, not three dots. Ending in it while still
                // starting with the first letters means that the name was cut on the right.
                QVERIFY2(label->text().endsWith(QChar(0x2026)), qPrintable(label->text()));
                QVERIFY(label->text().startsWith("WWW"));
                // The tooltip is the one place on the window where a cut name can be read in full;
                // a name that fits gets none.
                QCOMPARE(label->toolTip(), name);
            } else {
                QCOMPARE(label->text(), name);
                QVERIFY(label->toolTip().isEmpty());
            }
        }
    }

    void fileNamesAreShownAsPlainText()
    {
        // QLabel guesses the format of its text unless told, and this name would pass for markup:
        // the tag would vanish and an "x" in bold be shown. Since text() gives back the raw string
        // either way, the format is checked as well.
        Harness h(Files{{"<b>x.cfq", "A\r\nB\r\n"}});
        QVERIFY(h.load());
        auto* label = h.find<QLabel>("Label2");
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), QStringLiteral("<b>x.cfq"));
    }

    void emptyItemsHideTheirFieldsAndCaptions()
    {
        // The first line of a config file fills Text3 and the second fills Text2. An empty line is
        // still an entry, so "\r\n\r\n" is a valid file with two empty locations, not a file that
        // is too short.
        const struct {
            const char* bytes;
            bool program;
            bool cartridge;
        } cases[] = {
            {"\r\n\r\n", false, false},
            {"\r\nC:\\cart\r\n", false, true},
            {"C:\\run.exe\r\n\r\n", true, false},
        };
        for (const auto& c : cases) {
            Harness h(Files{{"x.cfq", c.bytes}});
            QVERIFY(h.load());
            // A field and its caption have to vanish together; a caption left alone would seem to
            // belong to the next field.
            QCOMPARE(h.field("Text3")->isVisible(), c.program);
            QCOMPARE(h.find("Label1(3)")->isVisible(), c.program);
            QCOMPARE(h.field("Text2")->isVisible(), c.cartridge);
            QCOMPARE(h.find("Label1(2)")->isVisible(), c.cartridge);
            for (const char* always :
                 {"Image1", "Label1(0)", "Label2", "Label1(1)", "Text1", "Command1"})
                QVERIFY2(h.find(always)->isVisible(), always);
            QCOMPARE(h.find("Command1")->geometry(), QRect(6, 164, 263, 39));  // nothing moves up
        }
    }

    // Alt with a caption's key moves to its field with the field's text selected, and types
    // nothing; the key of a hidden field does nothing at all.
    void accessKeysMoveToTheirFieldsWithTheTextSelected_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // The rows differ in which fields are hidden, as the key of a hidden field has to be tried
        // too.
        QTest::newRow("every field shown") << QByteArray("C:\\run.exe\r\nC:\\cart\r\n");
        QTest::newRow("the program field hidden") << QByteArray("\r\nC:\\cart\r\n");
        QTest::newRow("both location fields hidden") << QByteArray("\r\n\r\n");
    }

    void accessKeysMoveToTheirFieldsWithTheTextSelected()
    {
        QFETCH(QByteArray, bytes);
        for (const auto& e : elements) {
            if (e.kind != ElementKind::text_field)
                continue;
            // The key comes from the caption's text in the table, so changing a caption there
            // needs no change here.
            const char key = access_key(element(e.caption).text);
            // The sum used to send the key works for small letters only: 'p' is 15 after 'a', and
            // Key_A + 15 is Key_P. A caption without an access key is caught here and not sent as
            // some unrelated key.
            QVERIFY2(key >= 'a' && key <= 'z', e.name.data());
            // From Text1 as the window starts, its example text selected (from the button for
            // Text1's own key), so that a letter typed would replace that text.
            Harness h(Files{{"x.cfq", bytes.toStdString()}});
            QVERIFY(h.load());
            // Starting somewhere other than the target is what makes the move visible.
            QWidget* start = e.id == ElementId::Text1 ? h.find("Command1") : h.find("Text1");
            start->setFocus();
            QTRY_COMPARE(QApplication::focusWidget(), start);
            std::map<std::string, QString> texts;
            for (const char* name : {"Text1", "Text3", "Text2"})
                texts[name] = h.field(name)->text();
            // Sent to whichever widget has the focus, as a real key would be, and not to the field
            // that is expected to react.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(Qt::Key_A + (key - 'a')),
                            Qt::AltModifier);
            QLineEdit* field = h.field(e.name.data());
            // With the field hidden the focus must stay exactly where it was; jumping to a
            // neighbour would be as wrong as typing the letter.
            if (field->isVisible()) {
                QTRY_COMPARE(QApplication::focusWidget(), field);
                QCOMPARE(field->selectedText(), field->text());
            } else {
                QCOMPARE(QApplication::focusWidget(), start);
            }
            // And pressed once more where the focus now is: the letter is never typed.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(Qt::Key_A + (key - 'a')),
                            Qt::AltModifier);
            // All three fields are compared, not just the target, since a stray letter would land
            // in the field that had the focus before.
            for (const auto& [name, text] : texts)
                QCOMPARE(h.field(name.c_str())->text(), text);
            QVERIFY(!h.view->ended());
            // The caption names the field and is its label, as a screen reader finds it.
            auto* caption = h.find<QLabel>(std::string(element(e.caption).name).c_str());
            QCOMPARE(caption->buddy(), field);
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
            QVERIFY(accessible != nullptr);
            bool labelled = false;
            // The relation is looked up from the field's side, where several may be listed, so it
            // is enough that one of them is this caption.
            for (const auto& [other, relation] : accessible->relations(QAccessible::Label))
                labelled = labelled || other->object() == caption;
            QVERIFY2(labelled, e.name.data());
        }
    }

    // The focus on Install can be seen: grabbed with and without it, the button differs by a
    // ring of pixels all around it, each at a contrast of at least 3:1 to what was there.
    void theFocusOnInstallIsARingThatCanBeSeen_data()
    {
        QTest::addColumn<QString>("theme");
        for (const char* theme : {"default", "dark", "high contrast", "20 pt"})
            QTest::newRow(theme) << QString::fromLatin1(theme);
    }

    // Grabs the button without and with the focus and leaves the comparison to ring_missing().
    // Only the two pictures are judged, so any way of drawing the ring passes as long as it can be
    // seen.
    void theFocusOnInstallIsARingThatCanBeSeen()
    {
        QFETCH(QString, theme);
        // init() resets the font before each row but not the palette, so the palette is kept here
        // to be put back by hand.
        const QPalette before = QApplication::palette();
        QPalette palette = before;
        if (theme == "dark" || theme == "high contrast") {
            const bool dark = theme == "dark";
            const QColor face = dark ? QColor(0x35, 0x35, 0x35) : QColor(Qt::black);
            const QColor text = dark ? QColor(0xdd, 0xdd, 0xdd) : QColor(Qt::yellow);
            // Face and text colours go to several roles at once so that the window, the button and
            // the fields agree. A theme that changed only the button would give it a contrast with
            // its surroundings that no real desktop has.
            for (const auto role : {QPalette::Window, QPalette::Button, QPalette::Base})
                palette.setColor(role, face);
            for (const auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
                palette.setColor(role, text);
            QApplication::setPalette(palette);
        }
        if (theme == "20 pt") {
            QFont large = QApplication::font();
            large.setPointSize(20);
            QApplication::setFont(large);
        }
        Harness h(rally);
        QVERIFY(h.load());
        auto* button = h.find<QPushButton>("Command1");
        h.field("Text1")->setFocus();
        QTRY_VERIFY(!button->hasFocus());
        // Taken while Text1 has the focus, so the default button is shown as it looks at the
        // start. The ring has to stand out from this look, whatever frame a default button already
        // has.
        const QImage unfocused = button->grab().toImage();
        QTest::keyClick(h.field("Text2"), Qt::Key_Tab);  // as the keyboard moves it
        // Asks for the focus by the Tab reason in case the key did not bring it here. Styles may
        // draw the focus only when the keyboard has moved it, so a plain setFocus() might leave
        // nothing to see.
        button->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(button->hasFocus());
        const QImage focused = button->grab().toImage();
        // Put back before the checks, which leave the function when they fail and would otherwise
        // pass the theme on to the next tests.
        QApplication::setPalette(before);
        QCOMPARE(focused.size(), unfocused.size());

        const QString missing = ring_missing(focused, unfocused);
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
    }

    void focusStartsInTheDestinationAndTabFollowsTheTable()
    {
        // Tab goes down the screen; a hidden field is passed over.
        const struct {
            // Each list starts with the stop after Text1 and ends with Text1 again, so a full
            // round is walked. With both locations empty, for example, one Tab reaches the button
            // and the second is back at the start.
            const char* bytes;
            std::vector<const char*> tabs;
        } cases[] = {
            {"C:\\run.exe\r\nC:\\cart\r\n", {"Text3", "Text2", "Command1", "Text1"}},
            {"\r\nC:\\cart\r\n", {"Text2", "Command1", "Text1"}},
            {"C:\\run.exe\r\n\r\n", {"Text3", "Command1", "Text1"}},
            {"\r\n\r\n", {"Command1", "Text1"}},
        };
        for (const auto& c : cases) {
            Harness h(Files{{"x.cfq", c.bytes}});
            QVERIFY(h.load());
            QTRY_COMPARE(QApplication::focusWidget(), h.find("Text1"));
            QCOMPARE(h.field("Text1")->selectedText(), h.field("Text1")->text());
            for (const char* next : c.tabs) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                QTRY_COMPARE(QApplication::focusWidget(), h.find(next));
            }
            // Coming back by Tab selects the text again, so typing replaces it whole. Without the
            // selection the word would be added to the example text.
            QTest::keyClicks(h.field("Text1"), "typed");
            QCOMPARE(h.field("Text1")->text(), QStringLiteral("typed"));
        }
    }

    void aLocationTypedAfterOneTabGoesIntoTheProgramField()
    {
        Harness h(rally);
        QVERIFY(h.load());
        const QString destination = QString::fromStdString(h.box.path("zorvan"));
        // The example text is selected when the window opens, so the typed path replaces it and
        // needs no clearing first.
        QTest::keyClicks(h.field("Text1"), destination);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), h.find("Text3"));
        h.field("Text3")->selectAll();
        QTest::keyClicks(QApplication::focusWidget(), "D:\\Sample Rally\\zorvan.exe");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(h.idle());
        QTRY_VERIFY(h.view->ended());
        // The snapshot covers the whole sandbox. That nothing is listed under download/ shows that
        // the files were moved and not copied, and that "third" is still there shows that the
        // rewrite touched only the edited line.
        QCOMPARE(h.box.snapshot(),
                 (Files{{"zorvan/rally.cf6",
                         "D:\\Sample Rally\\zorvan.exe\r\nC:\\Carts\\rally.bin\r\nthird\r\n"},
                        {"zorvan/rally.bkg", "bkg"},
                        {"zorvan/rally.bk6", "bk6"}}));
    }

    void enterOnTheExampleTextAsksForTheZorvanFolderFirst()
    {
        test::Sandbox settings_box;
        Harness h(rally);
        // Has to come before load(), which fills Text1 from the settings. They live in a sandbox
        // of their own, so that the snapshots of the download and the Zorvan folder do not list
        // them.
        h.form->settings = Settings(settings_box.path("config"));
        QVERIFY(h.load());
        const auto before = h.box.snapshot();
        const QString example = h.field("Text1")->text();
        QTest::keyClick(h.field("Text1"), Qt::Key_Return);
        QVERIFY(h.idle());
        QCOMPARE(h.messages.size(), 1);
        // The example is quoted in the message so that the user sees that it was taken as an
        // example, not as a folder that could not be found.
        QVERIFY2(h.messages.front().startsWith("Type the Zorvan folder first: \"" + example + "\""),
                 qPrintable(h.messages.front()));
        QVERIFY(!h.view->ended());
        QTRY_COMPARE(QApplication::focusWidget(), h.field("Text1"));
        QCOMPARE(h.field("Text1")->selectedText(), example);
        QCOMPARE(h.box.snapshot(), before);
    }

    void theZorvanFolderOfAnInstallIsShownSelectedAtTheNextStart()
    {
        test::Sandbox settings_box;
        const Settings settings(settings_box.path("config"));
        {
            // Lives in an inner block so that its sandbox, and with it the Zorvan folder that was
            // kept, is gone by the time the last harness starts.
            Harness first(rally);
            first.form->settings = settings;
            QVERIFY(first.load());
            QCOMPARE(first.field("Text1")->text(), QStringLiteral("For example - ~/Zorvan/"));
            QCOMPARE(first.field("Text1")->selectedText(), first.field("Text1")->text());
            QTest::keyClicks(first.field("Text1"), first.box.path("zorvan").c_str());
            QTest::keyClick(first.field("Text1"), Qt::Key_Return);
            QVERIFY(first.idle());
            QTRY_VERIFY(first.view->ended());
            const std::string zorvan = first.box.folder("zorvan");
            // What is kept is the folder in the form the install used, with the slash at its end,
            // and not the text as typed.
            QCOMPARE(settings.zorvan_folder(), std::optional(zorvan));

            // The next download's window shows it, selected, and Enter alone installs there.
            Harness next(Files{{"next.cfq", "A\r\nB\r\n"}});
            // A separate harness with a download of its own stands for a later run of the program.
            // Only the settings object is shared, so what it shows in Text1 can have come from
            // nowhere else.
            next.form->settings = settings;
            QVERIFY(next.load());
            QTRY_COMPARE(QApplication::focusWidget(), next.find("Text1"));
            QCOMPARE(next.field("Text1")->text(), QString::fromStdString(zorvan));
            QCOMPARE(next.field("Text1")->selectedText(), QString::fromStdString(zorvan));
            QTest::keyClick(next.field("Text1"), Qt::Key_Return);
            QVERIFY(next.idle());
            QTRY_VERIFY(next.view->ended());
            QVERIFY(next.messages.isEmpty());
            QCOMPARE(first.box.snapshot("zorvan"),
                     (Files{{"zorvan/next.cfq", "A\r\nB\r\n"},
                            {"zorvan/rally.cf6", rally.at("rally.cf6")},
                            {"zorvan/rally.bkg", "bkg"},
                            {"zorvan/rally.bk6", "bk6"}}));
        }
        // Once the folder is gone the example is shown again.
        Harness after(rally);
        // The same settings still hold the old path. The example appears because the folder is
        // looked for on the disk at each start, not because the kept value was erased.
        after.form->settings = settings;
        QVERIFY(after.load());
        QCOMPARE(after.field("Text1")->text(), QStringLiteral("For example - ~/Zorvan/"));
    }

    void onlyAnInstallThatPutEveryFileInPlaceIsKept()
    {
        test::Sandbox settings_box;
        const Settings settings(settings_box.path("config"));
        Harness h(rally);
        h.form->settings = settings;
        QVERIFY(h.load());
        const QString missing = QString::fromStdString(h.box.path("no such folder"));
        h.field("Text1")->setText(missing);
        QTest::keyClick(h.field("Text1"), Qt::Key_Return);
        QVERIFY(h.idle());
        QCOMPARE(h.messages.size(), 1);
        QVERIFY(!h.view->ended());
        // Both are checked: no value can be read, and the settings folder was not even created. A
        // refused install must leave no trace in the user's home.
        QCOMPARE(settings.zorvan_folder(), std::nullopt);
        QVERIFY(!std::filesystem::exists(settings_box.root() / "config"));

        // A folder in the way of a companion: nothing is installed, and nothing kept.
        Harness blocked(rally);
        // A folder with the companion's name cannot be replaced by a file, which makes the install
        // fail late, after the Zorvan folder itself was found to be good. A folder that exists is
        // thus not enough for it to be kept.
        blocked.box.make_folder("zorvan/rally.bkg");
        blocked.form->settings = settings;
        QVERIFY(blocked.load());
        blocked.field("Text1")->setText(QString::fromStdString(blocked.box.path("zorvan")));
        QTest::keyClick(blocked.field("Text1"), Qt::Key_Return);
        QVERIFY(blocked.idle());
        QCOMPARE(blocked.messages.size(), 1);
        QVERIFY2(blocked.messages.front().contains("rally.bkg"),
                 qPrintable(blocked.messages.front()));
        QCOMPARE(settings.zorvan_folder(), std::nullopt);
    }

    void settingsThatCannotBeReadOrWrittenChangeNothingElse()
    {
        // The settings' place is taken by a file: nothing can be read or kept there.
        test::Sandbox settings_box;
        // With a plain file where a folder is needed, both reading and writing fail, and on any
        // system. The install itself must go through without a message, since the remembered
        // folder is only a convenience.
        settings_box.write("config", "not a folder");
        const Settings settings(settings_box.path("config"));
        Harness h(rally);
        h.form->settings = settings;
        QVERIFY(h.load());
        QCOMPARE(h.field("Text1")->text(), QStringLiteral("For example - ~/Zorvan/"));
        h.field("Text1")->setText(QString::fromStdString(h.box.path("zorvan")));
        QTest::keyClick(h.field("Text1"), Qt::Key_Return);
        QVERIFY(h.idle());
        QTRY_VERIFY(h.view->ended());
        QVERIFY2(h.messages.isEmpty(), qPrintable(h.messages.join('\n')));
        QCOMPARE(h.box.snapshot(), (Files{{"zorvan/rally.cf6", rally.at("rally.cf6")},
                                          {"zorvan/rally.bkg", "bkg"},
                                          {"zorvan/rally.bk6", "bk6"}}));
        QCOMPARE(settings_box.snapshot(), (Files{{"config", "not a folder"}}));

        // What was kept but is not a full path, or is not a folder, is not shown.
        for (const std::string& kept : {std::string("zorvan/"), std::string("~/x\n/"),
                                        h.box.path("zorvan/rally.bkg") + "/"}) {
            // Each value gets a settings folder of its own. The three are a relative path, a path
            // that does not start at the root and holds a line feed, and the path of a file:
            // rally.bkg was put there by the install above, so the first harness must still be
            // alive here.
            test::Sandbox other;
            other.make_folder("config");
            other.write("config/zorvan-folder", kept + "\n");
            Harness again(rally);
            again.form->settings = Settings(other.path("config"));
            QVERIFY(again.load());
            QCOMPARE(again.field("Text1")->text(), QStringLiteral("For example - ~/Zorvan/"));
        }
    }

    void eachWayOfPressingInstallInstalls_data()
    {
        QTest::addColumn<QString>("way");
        for (const char* way : {"enter in Text1", "enter in Text2", "enter in Text3",
                                "return in Text1", "alt+i", "click"})
            QTest::newRow(way) << QString::fromLatin1(way);
    }

    void eachWayOfPressingInstallInstalls()
    {
        QFETCH(QString, way);
        Harness h(rally);
        QVERIFY(h.load());
        const QString destination = QString::fromStdString(h.box.path("zorvan"));
        h.field("Text1")->setText(destination);
        h.field("Text3")->setText(QStringLiteral("D:\\Zorvan\\zorvan.exe"));

        if (way == "click") {
            QTest::mouseClick(h.find("Command1"), Qt::LeftButton);
        } else if (way == "alt+i") {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_I, Qt::AltModifier);
        } else {
            // For "enter in Text2" the section from the second space on is "Text2". The temporary
            // byte array lasts until find() has returned, so the pointer into it is good for the
            // call.
            QWidget* target = h.find(way.section(' ', 2).toLatin1().constData());
            target->setFocus();
            // Key_Enter is the one on the number pad and Key_Return the main one. Qt reports them
            // as different keys, so both need a row.
            QTest::keyClick(target, way.startsWith("enter") ? Qt::Key_Enter : Qt::Key_Return);
        }
        QTRY_VERIFY(h.view->ended());  // an access key presses the button after a short flash
        QCOMPARE(h.quits, 1);
        QVERIFY(!h.view->isVisible());
        QVERIFY(h.messages.isEmpty());
        // The form adds the slash and shows the folder that way, so the field no longer holds
        // exactly what was typed.
        QCOMPARE(h.field("Text1")->text(), destination + "/");
        QCOMPARE(h.box.snapshot(),
                 (Files{{"zorvan/rally.cf6",
                         "D:\\Zorvan\\zorvan.exe\r\nC:\\Carts\\rally.bin\r\nthird\r\n"},
                        {"zorvan/rally.bkg", "bkg"},
                        {"zorvan/rally.bk6", "bk6"}}));
    }

    void enterInstallsWhileFolderNamesAreOffered()
    {
        Harness h(rally);
        QVERIFY(h.load());
        QLineEdit* text1 = h.field("Text1");
        // folder() ends in a slash, so the name can be added directly. It is typed key by key
        // because setText() does not make the completer offer anything.
        QTest::keyClicks(text1, QString::fromStdString(h.box.folder() + "zorvan"));
        QTRY_VERIFY(text1->completer()->popup()->isVisible());
        // While the list is open it is the popup that receives the keyboard. Enter must reach the
        // form from there, or the user would have to press it twice.
        QTest::keyClick(text1->completer()->popup(), Qt::Key_Return);
        QVERIFY(h.idle());
        QVERIFY(h.view->ended());
        QCOMPARE(h.box.snapshot(), (Files{{"zorvan/rally.cf6", rally.at("rally.cf6")},
                                          {"zorvan/rally.bkg", "bkg"},
                                          {"zorvan/rally.bk6", "bk6"}}));
    }

    // An access key pressed while folder names are offered closes the list: the next key goes to
    // the field that has the focus, never into the Zorvan folder's.
    void anAccessKeyWhileFolderNamesAreOfferedLeavesTheFolderAsTyped()
    {
        Harness h(rally);
        QVERIFY(h.load());
        QLineEdit* text1 = h.field("Text1");
        // One letter short of "zorvan", so that there is a folder to offer. If the key accepted
        // the offer the text would gain the missing letter, and the comparison at the end would
        // show it.
        const QString typed = QString::fromStdString(h.box.folder() + "zorva");
        QTest::keyClicks(text1, typed);
        QWidget* popup = text1->completer()->popup();
        QTRY_VERIFY(popup->isVisible());
        const char key = access_key(element(ElementId::Label1_3).text);
        QTest::keyClick(popup, Qt::Key(Qt::Key_A + (key - 'a')), Qt::AltModifier);
        QTRY_COMPARE(QApplication::focusWidget(), h.field("Text3"));
        QTRY_VERIFY(!popup->isVisible());
        // Exactly "QQ" in Text3 proves two things: the letters went to the field with the focus,
        // and its old text had been selected and was replaced.
        QTest::keyClicks(QApplication::focusWidget(), "QQ");
        QCOMPARE(text1->text(), typed);
        QCOMPARE(h.field("Text3")->text(), QString("QQ"));
    }

    void escapeAndCloseWriteNothing()
    {
        for (const bool escape : {true, false}) {
            Harness h(rally);
            QVERIFY(h.load());
            // A good destination is filled in first, so that an install started by mistake would
            // succeed and show up in the snapshot.
            h.field("Text1")->setText(QString::fromStdString(h.box.path("zorvan")));
            const auto before = h.box.snapshot();
            if (escape)
                QTest::keyClick(h.field("Text1"), Qt::Key_Escape);
            else
                h.view->close();
            QTRY_VERIFY(!h.view->isVisible());
            QCOMPARE(h.box.snapshot(), before);
            QVERIFY(h.messages.isEmpty());
        }
    }

    void startupFailureIsReportedAndTheWindowNeverShown()
    {
        Harness h(Files{{"notes.txt", "A\r\nB\r\n"}});
        int shows = 0;
        // Counts the show events from before load() on. A window that flashed up and was closed
        // again would pass a look at isVisible() afterwards, but not this count. The view owns the
        // counter as its child.
        h.view->installEventFilter(new ShowCounter(&shows, h.view.get()));
        QVERIFY(!h.load());
        QCOMPARE(h.messages.size(), 1);
        QVERIFY(
            h.messages.front().startsWith("No config file (*.cfq, *.cf5, *.cf6) was found in "));
        QVERIFY(h.view->ended());
        QCOMPARE(h.quits, 1);
        QCOMPARE(shows, 0);
        QVERIFY(!h.view->isVisible());
    }

    void opensTheConfigFileNamedOnTheCommandLine()
    {
        Files files = rally;
        // With a second config file beside it, the choice can no longer be made by there being
        // only one. This name also sorts before rally.cf6, so picking the first one found would be
        // noticed.
        files["a.cfq"] = "C:\\Zorvan\\a.exe\r\nC:\\Carts\\a.bin\r\n";
        Harness h(files);
        // The companion is named first and the config file by a longer path. The window must still
        // settle on rally.cf6, whose second line is what Text2 shows.
        QVERIFY(h.load({"rally.bk6", "../download/rally.cf6"}));
        QCOMPARE(h.find<QLabel>("Label2")->text(), QStringLiteral("rally.cf6"));
        QCOMPARE(h.field("Text2")->text(), QStringLiteral("C:\\Carts\\rally.bin"));
        h.field("Text1")->setText(QString::fromStdString(h.box.path("zorvan")));
        QTest::keyClick(h.field("Text1"), Qt::Key_Return);
        QVERIFY(h.idle());
        QTRY_COMPARE(h.quits, 1);
        QVERIFY(h.messages.isEmpty());
        QVERIFY(h.box.exists("zorvan/rally.cf6"));
        QVERIFY(h.box.exists("zorvan/rally.bk6"));
        QVERIFY(h.box.exists("download/a.cfq"));

        // A companion named alone, as a file manager passes one of a selection, stands for its
        // config file: the window shows that and installs all three.
        Harness alone(rally);
        QVERIFY(alone.load({"rally.bkg"}));
        QCOMPARE(alone.find<QLabel>("Label2")->text(), QStringLiteral("rally.cf6"));
        alone.field("Text1")->setText(QString::fromStdString(alone.box.path("zorvan")));
        QTest::keyClick(alone.field("Text1"), Qt::Key_Return);
        QVERIFY(alone.idle());
        QTRY_COMPARE(alone.quits, 1);
        QVERIFY(alone.messages.isEmpty());
        for (const char* name : {"zorvan/rally.cf6", "zorvan/rally.bkg", "zorvan/rally.bk6"})
            QVERIFY2(alone.box.exists(name), name);

        // There is a config file in the folder, but it does not share the companion's name.
        // Falling back on a.cfq would install something the user did not ask for, so the start is
        // refused.
        Harness refused(Files{{"a.cfq", "A\r\nB\r\n"}, {"rally.bkg", "bkg"}});
        QVERIFY(!refused.load({"rally.bkg"}));
        QCOMPARE(refused.messages.size(), 1);
        QVERIFY2(refused.messages.front().endsWith("rally.bkg is not a config file (*.cfq, *.cf5, "
                                                   "*.cf6), and no config file it belongs to is "
                                                   "beside it."),
                 qPrintable(refused.messages.front()));
        QVERIFY(!refused.view->isVisible());
    }

    void startupFailureUsesARealMessageBox()
    {
        // The second argument lets real message boxes appear where the other tests have the texts
        // collected in a list. One entry is too few for a config file, which makes load() fail.
        Harness h(Files{{"x.cfq", "only one entry\r\n"}}, true);
        QString title;
        QString text;
        // The starting values of format and icon differ from the ones expected, so a box that
        // never came up cannot pass the checks.
        Qt::TextFormat format = Qt::AutoText;
        QList<QAbstractButton*> buttons;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QTimer poll;
        // load() does not return while the box is open, so the box can only be looked at from
        // inside its own event loop. A timer is served there. It finds no box on its first ticks
        // and simply tries again.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr)
                return;
            poll.stop();
            title = box->windowTitle();
            text = box->text();
            format = box->textFormat();
            buttons = box->buttons();
            icon = box->icon();
            // Ends the box's event loop and lets load() go on. Everything needed has been copied
            // by now, as the box may be gone when load() returns.
            box->button(QMessageBox::Ok)->click();
        });
        poll.start(10);
        QVERIFY(!h.load());
        QCOMPARE(title, QStringLiteral("CFQ Installer"));
        QVERIFY2(text.contains("holds fewer than two entries"), qPrintable(text));
        QCOMPARE(format, Qt::PlainText);
        // Only the number of buttons is used. The pointers in the list must not be followed here,
        // because the box that owned them has been closed.
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(icon, QMessageBox::Critical);  // a failure
        QVERIFY(h.view->ended());
        QVERIFY(!h.view->isVisible());
    }

    // The question before a file would be deleted for good, in a real box captioned as the
    // window: Enter (once more, or a key repeat of the Enter that installed), Esc, and the
    // access key's letter without Alt keep every file and the window; only its own button, or
    // Alt with its access key, deletes.
    void aQuestionIsAnsweredByNoKeyByAccident_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("deletes");
        QTest::newRow("Return") << QStringLiteral("Return") << false;
        QTest::newRow("a key repeat of Return") << QStringLiteral("repeat") << false;
        QTest::newRow("Esc") << QStringLiteral("Esc") << false;
        QTest::newRow("the close box") << QStringLiteral("close") << false;
        QTest::newRow("Delete for good") << QStringLiteral("&Delete for good") << true;
        QTest::newRow("Alt+D") << QStringLiteral("Alt+D") << true;
        QTest::newRow("Alt+C") << QStringLiteral("Alt+C") << false;
        QTest::newRow("D without Alt") << QStringLiteral("D") << false;
    }

    void aQuestionIsAnsweredByNoKeyByAccident()
    {
        QFETCH(QString, answer);
        QFETCH(bool, deletes);
        Harness h(rally);
        h.box.write("zorvan/rally.bkg", "older");
        const std::string older = h.box.path("zorvan/rally.bkg");
        test::FaultyFileSystem fs(native_file_system());
        // One question fails for one path: whether the old rally.bkg can go to the trash. That
        // leaves deleting it for good as the only way to replace it, which the program may not do
        // without asking.
        fs.fail_if = [&](const char* operation, const std::string& path) {
            return std::string(operation) == "ask the trash about" && path == older;
        };
        h.use_file_system(fs);
        QVERIFY(h.load());
        h.field("Text1")->setText(QString::fromStdString(h.box.path("zorvan")));
        const auto before = h.box.snapshot();

        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString text;
        QStringList buttons;
        QString default_button;
        QString focused;
        // Starts as a text that is not empty, so that the last check fails if the two pictures
        // were never taken.
        QString ring = QStringLiteral("not looked at");
        QString caption;
        bool stayed = false;  // after a letter without Alt
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // The box has to be active as well as open. Before that the focus is not settled, and
            // the keys sent below could miss the button under test.
            if (box == nullptr || !box->isActiveWindow())
                return;
            poll.stop();
            icon = box->icon();
            caption = box->windowTitle();
            text = box->text();
            for (QAbstractButton* button : box->buttons())
                buttons << button->text();
            // The order of the buttons follows the platform's habits, so they are sorted and
            // compared as a set.
            buttons.sort();
            if (box->defaultButton() != nullptr)
                default_button = box->defaultButton()->text();
            QWidget* focus = QApplication::focusWidget();
            if (auto* button = qobject_cast<QAbstractButton*>(focus))
                focused = button->text();
            // The focus on the default button shows, as it does on Install.
            QAbstractButton* other = nullptr;
            // Any other button will do as a place to move the focus to; with two buttons it is the
            // one that deletes.
            for (QAbstractButton* button : box->buttons())
                if (button != focus)
                    other = button;
            if (focus != nullptr && other != nullptr) {
                const QImage with = focus->grab().toImage();
                other->setFocus(Qt::TabFocusReason);
                const QImage without = focus->grab().toImage();
                // The focus goes back to where it was found before any key is sent. Left on the
                // other button, Enter would press that one and delete the file.
                focus->setFocus(Qt::TabFocusReason);
                ring = ring_missing(with, without);
            }
            if (answer == "Return") {
                QTest::keyClick(focus, Qt::Key_Return);
            } else if (answer == "repeat") {
                // The last argument marks the events as a key repeat, as they come when the Enter
                // that started the install is held down. QTest::keyClick() cannot do that, so the
                // events are built by hand.
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r", true);
                QApplication::sendEvent(focus, &press);
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r", true);
                QApplication::sendEvent(focus, &release);
            } else if (answer == "Esc") {
                QTest::keyClick(focus, Qt::Key_Escape);
            } else if (answer == "close") {
                box->close();
            } else if (answer.startsWith("Alt+")) {
                // The last letter of the answer is the key: 'D' for "Alt+D" and 'C' for "Alt+C".
                QTest::keyClick(focus, answer.back().toLatin1(), Qt::AltModifier);
            } else if (answer == "D") {
                QTest::keyClick(focus, Qt::Key_D);
                // A box clicks a button a moment after its key: long enough for that.
                QTest::qWait(400);
                stayed = box->isVisible();
                // The box must still be open, and Esc then closes it so that the install can end.
                // Had the letter closed it, there would be nothing left to send a key to.
                if (stayed)
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            } else {
                for (QAbstractButton* button : box->buttons())
                    if (button->text() == answer)
                        button->click();
            }
        });
        poll.start(10);
        QTest::keyClick(h.field("Text1"), Qt::Key_Return);
        // The timer runs while this waits, so the question is asked and answered inside this call.
        QVERIFY(h.idle());
        poll.stop();

        QVERIFY2(text.contains("deleted for good"), qPrintable(text));
        QVERIFY2(h.messages.isEmpty(), qPrintable(h.messages.join('\n')));
        // On a yes the new companion is in place of the old one. On any other answer nothing has
        // moved, not even the files that were not in question, and the window is ready for another
        // folder.
        if (deletes) {
            QVERIFY(h.view->ended());
            QCOMPARE(h.box.read("zorvan/rally.bkg"), std::string("bkg"));
        } else {
            QCOMPARE(h.box.snapshot(), before);
            QVERIFY(!h.view->ended());
            QVERIFY(h.view->isVisible());
            QTRY_COMPARE(QApplication::focusWidget(), h.field("Text1"));
            QCOMPARE(h.field("Text1")->selectedText(), h.field("Text1")->text());
        }
        QCOMPARE(icon, QMessageBox::Warning);
        QCOMPARE(caption, h.view->windowTitle());
        QVERIFY2(caption.startsWith("rally.cf6"), qPrintable(caption));
        // Holds for every row: the flag is set only by the letter without Alt and stays false for
        // the other answers.
        QCOMPARE(stayed, answer == "D");
        QCOMPARE(buttons,
                 QStringList({QStringLiteral("&Cancel"), QStringLiteral("&Delete for good")}));
        QCOMPARE(default_button, QStringLiteral("&Cancel"));
        QCOMPARE(focused, QStringLiteral("&Cancel"));
        QVERIFY2(ring.isEmpty(), qPrintable(ring));
    }

    void anInstallThatThrowsIsReportedInARealMessageBox()
    {
        Harness h(rally, true);
        test::FaultyFileSystem fs(native_file_system());
        h.use_file_system(fs);
        QVERIFY(h.load());
        const auto before = h.box.snapshot();
        h.field("Text1")->setText(QString::fromStdString(h.box.path("zorvan")));
        QString title;
        QString text;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr)
                return;
            poll.stop();
            title = box->windowTitle();
            text = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        poll.start(10);
        // Counted from the calls made so far, so the very next one throws. Setting it after load()
        // and just before Enter puts the fault at the start of the install, whatever number of
        // calls loading takes.
        fs.throw_at(fs.calls() + 1);
        QTest::keyClick(h.field("Text1"), Qt::Key_Return);
        QVERIFY(h.idle());
        // Without this a fault that was never reached would go unnoticed.
        QVERIFY(fs.fault_injected());
        QCOMPARE(title, QStringLiteral("CFQ Installer"));
        QVERIFY2(text.startsWith("The install stopped before it was done (there was not enough "
                                 "memory)."),
                 qPrintable(text));
        // An exception ends the program's window, unlike a refused folder, which leaves it open.
        // Nothing was changed on the disk, as the first call of the install already failed.
        QVERIFY(h.view->ended());
        QVERIFY(!h.view->isVisible());
        QCOMPARE(h.box.snapshot(), before);
    }

    void aDestinationThatIsNotAFolderKeepsTheWindowOpen()
    {
        Harness h(rally);
        QVERIFY(h.load());
        const auto before = h.box.snapshot();
        const QString typed = QString::fromStdString(h.box.path("no such folder"));
        h.field("Text1")->setText(typed);
        QTest::keyClick(h.field("Text1"), Qt::Key_Return);
        QVERIFY(h.idle());
        QCOMPARE(h.messages.size(), 1);
        QVERIFY2(h.messages.front().contains("\"" + typed + "/\" does not exist"),
                 qPrintable(h.messages.front()));
        QCOMPARE(h.field("Text1")->text(), typed + "/");
        // Typing next replaces what was refused.
        QTRY_COMPARE(QApplication::focusWidget(), h.field("Text1"));
        QCOMPARE(h.field("Text1")->selectedText(), typed + "/");
        QVERIFY(!h.view->ended());
        QVERIFY(h.view->isVisible());
        QCOMPARE(h.box.snapshot(), before);

        // The same window is used again after the refusal, which shows that a failed attempt
        // leaves nothing behind that would block the next one.
        h.field("Text1")->setText(QString::fromStdString(h.box.path("zorvan")));
        QTest::keyClick(h.field("Text1"), Qt::Key_Return);
        QVERIFY(h.idle());
        QVERIFY(h.view->ended());
        QVERIFY(h.box.exists("zorvan/rally.cf6"));
    }

    void whatIsTypedAsTheFolderIsNamedInQuotesWithTheRealReason()
    {
        // The paths are relative to the sandbox, whose place is not known when the table is
        // written; "@" marks where it goes in the expected text. The last row has no "@", as its
        // message is recognised by the reason alone.
        const struct {
            std::string typed;
            std::string says;
        } cases[] = {
            {"download/rally.bkg", "\"@download/rally.bkg\" is a file, not a folder."},
            // Spaces at the end show inside the quotes.
            {"zorvan  ", "The folder \"@zorvan  /\" does not exist."},
            {std::string(40000, 'a'), "could not be opened (File name too long)"},
        };
        for (const auto& c : cases) {
            Harness h(rally);
            QVERIFY(h.load());
            const auto before = h.box.snapshot();
            h.field("Text1")->setText(QString::fromStdString(h.box.path(c.typed)));
            QTest::keyClick(h.field("Text1"), Qt::Key_Return);
            QVERIFY(h.idle());
            QCOMPARE(h.messages.size(), 1);
            std::string says = c.says;
            // For the first row, "@download/rally.bkg" becomes the sandbox's path, a slash and
            // "download/rally.bkg". Only the first "@" is replaced, and a text without one is left
            // as it is.
            if (const auto at = says.find('@'); at != std::string::npos)
                says.replace(at, 1, h.box.path() + "/");
            // Only the start of the message is printed on failure, since one row puts a name of
            // 40000 letters into it.
            QVERIFY2(h.messages.front().contains(QString::fromStdString(says)),
                     qPrintable(h.messages.front().left(300)));
            QVERIFY(!h.view->ended());
            QCOMPARE(h.box.snapshot(), before);
        }
        // A folder whose name ends in spaces is a folder like any other.
        Harness h(rally);
        QVERIFY(h.load());
        // Made after loading: the folder is looked for when Install is pressed. Trimming the typed
        // text would find the plain "zorvan" folder and install there, which the last line would
        // show.
        h.box.make_folder("zorvan  ");
        h.field("Text1")->setText(QString::fromStdString(h.box.path("zorvan  ")));
        QTest::keyClick(h.field("Text1"), Qt::Key_Return);
        QVERIFY(h.idle());
        QVERIFY2(h.messages.isEmpty(), qPrintable(h.messages.join('\n')));
        QVERIFY(h.view->ended());
        QVERIFY(h.box.exists("zorvan  /rally.cf6"));
    }

    void aFailedInstallThatChangedNothingKeepsTheWindowAndReadsTheFileAgain()
    {
        Harness h(rally);
        QVERIFY(h.load());
        // A folder under a companion's name: a real refusal, after the rewrite.
        h.box.make_folder("zorvan/rally.bkg");
        // Because of this edit the config file is rewritten in the download folder before anything
        // is installed, so the failure comes with one change already made.
        h.field("Text3")->setText(QStringLiteral("D:\\Zorvan\\zorvan.exe"));
        h.field("Text1")->setText(QString::fromStdString(h.box.path("zorvan")));
        QTest::keyClick(h.field("Text1"), Qt::Key_Return);
        QVERIFY(h.idle());
        QCOMPARE(h.messages.size(), 1);
        const QString said = h.messages.front();
        const QString zorvan = QString::fromStdString(h.box.folder("zorvan"));
        QVERIFY2(said.contains("Nothing could be installed into \"" + zorvan + "\"."),
                 qPrintable(said));
        QVERIFY2(said.contains("\"rally.bkg\" could not be put into the Zorvan folder"),
                 qPrintable(said));
        // The message must not show a name containing ".cfq-", which the user has never seen, nor
        // an empty pair of brackets where a reason should stand.
        QVERIFY2(!said.contains(".cfq-") && !said.contains("()"), qPrintable(said));
        QVERIFY(!h.view->ended());
        QVERIFY(h.view->isVisible());
        QCOMPARE(h.field("Text3")->text(), QStringLiteral("D:\\Zorvan\\zorvan.exe"));
        QTRY_COMPARE(QApplication::focusWidget(), h.field("Text1"));
        const std::string installed = "D:\\Zorvan\\zorvan.exe\r\nC:\\Carts\\rally.bin\r\nthird\r\n";
        // The snapshot lists files only, so the empty folder in the way does not appear. The
        // config file has its new first line but is still in download/, together with both
        // companions.
        QCOMPARE(h.box.snapshot(), (Files{{"download/rally.cf6", installed},
                                          {"download/rally.bkg", "bkg"},
                                          {"download/rally.bk6", "bk6"}}));

        // The rewrite stayed: the next install goes by the file as it is now.
        std::filesystem::remove(h.box.path("zorvan/rally.bkg"));
        // Nothing is typed again. If the form still went by the file as it was at the start, it
        // would find it changed since and refuse, as editsThatCannotBeWrittenStayInTheWindow
        // shows. The count stays at 1, so no second message came.
        QTest::keyClick(h.field("Text1"), Qt::Key_Return);
        QVERIFY(h.idle());
        QCOMPARE(h.messages.size(), 1);
        QVERIFY(h.view->ended());
        QCOMPARE(h.box.snapshot(), (Files{{"zorvan/rally.cf6", installed},
                                          {"zorvan/rally.bkg", "bkg"},
                                          {"zorvan/rally.bk6", "bk6"}}));
    }

    void whatWasNotInstalledIsReported()
    {
        Harness h(rally);
        QVERIFY(h.load());
        std::filesystem::remove(h.box.path("download/rally.cf6"));  // gone since start-up
        h.field("Text1")->setText(QString::fromStdString(h.box.path("zorvan")));
        QTest::keyClick(h.field("Text1"), Qt::Key_Return);
        QVERIFY(h.idle());
        QCOMPARE(h.messages.size(), 1);
        QVERIFY2(h.messages.front().contains("\"rally.cf6\" is no longer in \"" +
                                             QString::fromStdString(h.box.folder("download")) +
                                             "\""),
                 qPrintable(h.messages.front()));
        // There is nothing left to try again with in this window, so it closes, unlike after a
        // folder that was refused.
        QVERIFY(h.view->ended());
        // Its companions do not go alone.
        QCOMPARE(h.box.snapshot(),
                 (Files{{"download/rally.bkg", "bkg"}, {"download/rally.bk6", "bk6"}}));
    }

    void uneditedFieldsGiveBackTheirBytes()
    {
        // Not UTF-8, so the file is in Windows-1252, byte for byte. Item 1's needless quotes
        // and the text after them stay, as it is not edited.
        Harness h(Files{{"x.cfq", "\"caf\xe9 \xff\" old\r\n\"q,\x80\"\r\n\x81\x8d\r\n"}});
        QVERIFY(h.load());
        // The field shows the item without its quotes and without the text after them. The byte e9
        // followed by a space is not valid UTF-8, which is what decides for Windows-1252, where e9
        // is é and ff is ÿ.
        QCOMPARE(h.field("Text3")->text(), QString::fromUtf8("caf\xc3\xa9 \xc3\xbf"));
        QCOMPARE(h.field("Text2")->text(), QString::fromUtf8("q,\xe2\x82\xac"));
        h.field("Text2")->setText(QString::fromUtf8("\xc3\xa9t\xc3\xa9 \xe2\x82\xac"));
        h.field("Text1")->setText(QString::fromStdString(h.box.path("zorvan")));
        QTest::mouseClick(h.find("Command1"), Qt::LeftButton);
        QVERIFY(h.idle());
        QVERIFY2(h.messages.isEmpty(), qPrintable(h.messages.join('\n')));
        // The edited line is written as e9 74 e9 20 80, the euro sign being the single byte 80,
        // and without quotes, as it holds no comma now. The bytes 81 and 8d have no character in
        // Windows-1252, so they survive only because that line is never converted.
        QCOMPARE(h.box.read("zorvan/x.cfq"),
                 std::string("\"caf\xe9 \xff\" old\r\n\xe9t\xe9 \x80\r\n\x81\x8d\r\n"));
    }

    void aLocationTheFileCannotHoldIsRefusedByName()
    {
        // Each row breaks one rule: a double quote at the start, one in the middle, a character
        // outside the file's encoding, and a length over 32,767 bytes. In the third the e4 in the
        // file makes it Windows-1252, which has ó but neither Ł nor ź.
        const struct {
            const char* file;
            const char* field;
            QString typed;
            const char* says;
        } cases[] = {
            {"C:\\run.exe\r\nC:\\a.bin\r\n", "Text3", QStringLiteral("\"C:\\run.exe"),
             "The Program Location cannot be written into x.cfq: it holds a double quote"},
            {"C:\\run.exe\r\nC:\\a.bin\r\n", "Text2", QStringLiteral("a\"b,c"),
             "The Cartridge Location cannot be written into x.cfq: it holds a double quote"},
            {"C:\\J\xe4ger\r\nC:\\a.bin\r\n", "Text2",
             QString::fromUtf8("C:\\\xc5\x81\xc3\xb3\x64\xc5\xba"),
             "The Cartridge Location cannot be written into x.cfq: it holds the character"},
            // Refused for its length, which the item reader would refuse at the next start.
            {"C:\\run.exe\r\nC:\\a.bin\r\n", "Text3", QString(40000, QLatin1Char('a')),
             "The Program Location cannot be written into x.cfq: it is 40000 bytes long, and a "
             "location in a config file holds at most 32,767"},
        };
        for (const auto& c : cases) {
            Harness h(Files{{"x.cfq", c.file}});
            QVERIFY(h.load());
            h.field(c.field)->setText(c.typed);
            h.field("Text1")->setText(QString::fromStdString(h.box.path("zorvan")));
            const auto before = h.box.snapshot();
            QTest::keyClick(h.field("Text1"), Qt::Key_Return);
            QVERIFY(h.idle());
            QCOMPARE(h.messages.size(), 1);
            QVERIFY2(h.messages.front().contains(QString::fromUtf8(c.says)),
                     qPrintable(h.messages.front()));
            QVERIFY(!h.view->ended());
            // The refused text stays as typed so that it can be corrected. The snapshot shows that
            // the check comes before the first write.
            QCOMPARE(h.field(c.field)->text(), c.typed);
            QCOMPARE(h.box.snapshot(), before);
        }
    }

    void aDestinationThatIsNotAFullPathIsAskedForAgainAsTyped()
    {
        // An empty field, a bare name and a path that climbs up are refused alike, as what they
        // mean would depend on the folder the program was started in.
        for (const QString& typed :
             {QString(), QStringLiteral("zorvan"), QStringLiteral("../zorvan")}) {
            Harness h(rally);
            QVERIFY(h.load());
            const auto before = h.box.snapshot();
            h.field("Text1")->setText(typed);
            QTest::keyClick(h.field("Text1"), Qt::Key_Return);
            QVERIFY(h.idle());
            QCOMPARE(h.messages.size(), 1);
            QVERIFY2(h.messages.front().contains("Type the full path of the Zorvan folder."),
                     qPrintable(h.messages.front()));
            // No slash has been added here, in contrast to a full path that turns out not to
            // exist: the text is refused before it is made into a folder name.
            QCOMPARE(h.field("Text1")->text(), typed);
            QVERIFY(!h.view->ended());
            QCOMPARE(h.box.snapshot(), before);
        }
    }

    void editsThatCannotBeWrittenStayInTheWindow()
    {
        Harness h(rally);
        QVERIFY(h.load());
        h.field("Text3")->setText(QStringLiteral("D:\\Zorvan\\zorvan.exe"));
        h.field("Text1")->setText(QString::fromStdString(h.box.path("zorvan")));
        // Stands for another program writing the file while the window is open. Saving the edit
        // now would overwrite that change, so the install has to stop; the snapshot taken next
        // holds the new bytes.
        h.box.write("download/rally.cf6", "changed\r\nsince\r\n");  // after start-up
        const auto before = h.box.snapshot();
        QTest::keyClick(h.field("Text1"), Qt::Key_Return);
        QVERIFY(h.idle());
        QCOMPARE(h.messages.size(), 1);
        QVERIFY2(h.messages.front().contains("changed since"), qPrintable(h.messages.front()));
        QVERIFY2(h.messages.front().contains("Nothing has been installed"),
                 qPrintable(h.messages.front()));
        QVERIFY(!h.view->ended());
        QCOMPARE(h.field("Text3")->text(), QStringLiteral("D:\\Zorvan\\zorvan.exe"));
        QCOMPARE(h.box.snapshot(), before);
    }

    void pastedLinesLeaveOnlyTheFirst_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("after");
        QTest::newRow("line end at the end") << "" << 0 << "C:\\Zorvan\r\n"
                                             << "C:\\Zorvan";
        QTest::newRow("lone line feed") << "" << 0 << "C:\\Zorvan\n"
                                        << "C:\\Zorvan";
        QTest::newRow("several lines") << "" << 0 << "C:\\a\r\nC:\\b\nC:\\c"
                                       << "C:\\a";
        // The bar shows the reader where the cursor is and is removed before the text is set.
        // "C:\x" with the cursor at 3 takes "mid" and becomes "C:\midx". A lone carriage return
        // ends the line as well.
        QTest::newRow("into the middle") << "C:\\|x" << 3 << "mid\rrest"
                                         << "C:\\midx";
        // An empty first line means that nothing is inserted. The text after the line end must not
        // be taken in its place.
        QTest::newRow("first line empty") << "keep" << 4 << "\r\nlost"
                                          << "keep";
        QTest::newRow("one line") << "a" << 1 << "bc"
                                  << "abc";
    }

    void pastedLinesLeaveOnlyTheFirst()
    {
        QFETCH(QString, before);
        QFETCH(int, cursor);
        QFETCH(QString, pasted);
        QFETCH(QString, after);
        Harness h(rally);
        QVERIFY(h.load());
        for (const char* name : {"Text1", "Text2", "Text3"}) {
            // The shortcut and the direct call are different ways into the field, so each of the
            // three fields is tried both ways. The text, cursor and clipboard are set afresh for
            // each try.
            for (const bool by_key : {true, false}) {
                QLineEdit* field = h.field(name);
                field->setFocus();
                field->setText(QString(before).remove('|'));
                field->setCursorPosition(cursor);
                QGuiApplication::clipboard()->setText(pasted);
                if (by_key)
                    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
                else
                    field->paste();  // as the context menu does
                QCOMPARE(field->text(), after);
            }
        }
    }

    void fieldsHaveNoLengthLimit()
    {
        Harness h(rally);
        QVERIFY(h.load());
        // Above 32767, the length at which a QLineEdit cuts its text unless it is given another
        // limit. A field left at the default would fail here.
        const QString longText(40000, 'x');
        for (const char* name : {"Text1", "Text2", "Text3"}) {
            h.field(name)->setText(longText);
            QCOMPARE(h.field(name)->text().size(), longText.size());
        }
    }

    void fieldsAreNamedByTheirCaptions()
    {
        Harness h(rally);
        QVERIFY(h.load());
        QCOMPARE(h.field("Text1")->accessibleName(), QStringLiteral("Zorvan Location"));
        QCOMPARE(h.field("Text3")->accessibleName(), QStringLiteral("Program Location"));
        QCOMPARE(h.field("Text2")->accessibleName(), QStringLiteral("Cartridge Location"));
    }

    // A screen reader is told which file is installed: the window's description names it, and
    // the file name is spoken whole however it is cut on the screen.
    void theFileNameIsSpokenWholeAndDescribesTheWindow()
    {
        const QString name = QStringLiteral("A config file whose name is much too long for its "
                                            "label.cf6");
        Harness h(Files{{name.toStdString(), "A\r\nB\r\n"}});
        QVERIFY(h.load());
        auto* label = h.find<QLabel>("Label2");
        // Makes sure that the name is long enough to be cut; with a shorter one the check of the
        // spoken name would prove nothing.
        QVERIFY(label->text() != name);  // drawn cut
        QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(label);
        QVERIFY(shown != nullptr);
        QCOMPARE(shown->text(QAccessible::Name), name);
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(h.view.get());
        QVERIFY(window != nullptr);
        QCOMPARE(window->text(QAccessible::Description), "Installs " + name);
    }

    void tabOrderAndFieldNamesComeFromTheTable()
    {
        Harness h(rally);
        QVERIFY(h.load());
        // The expected order is worked out from the table, so this test goes along with changes
        // there, while focusStartsInTheDestinationAndTabFollowsTheTable spells the order out.
        const auto order = test::table_focus_order();
        QVERIFY(!order.empty());
        QWidget* first = h.find(std::string(element(order.front()).name).c_str());
        first->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), first);
        // Runs one step past the end, and the remainder brings that step back to the first
        // element. For an order of four the indexes are 1, 2, 3, 0, so the wrap-around is tested
        // too.
        for (std::size_t k = 1; k <= order.size(); ++k) {
            const std::string next(element(order[k % order.size()]).name);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QTRY_COMPARE(QApplication::focusWidget(), h.find(next.c_str()));
        }
        for (const auto& e : elements) {
            if (e.kind != ElementKind::text_field)
                continue;
            QAccessibleInterface* accessible =
                QAccessible::queryAccessibleInterface(h.find(std::string(e.name).c_str()));
            QVERIFY(accessible != nullptr);
            // The caption's text as drawn, without the colon a label ends in.
            QCOMPARE(accessible->text(QAccessible::Name) + ":",
                     drawn(QString::fromLatin1(element(e.caption).text.data(),
                                               qsizetype(element(e.caption).text.size()))));
        }
    }

    void destinationCompletesFolderNamesAndTakesADroppedFolder()
    {
        Harness h(rally);
        h.box.make_folder("zorvan two");
        h.box.write("zfile", "");
        QVERIFY(h.load());
        QLineEdit* text1 = h.field("Text1");
        text1->clear();
        // Typed and not set, as the completer reacts to typing. Both folders that start with "zo"
        // must be offered, each with a slash at its end.
        QTest::keyClicks(text1, QString::fromStdString(h.box.folder() + "zo"));
        QStringList offered;
        QAbstractItemModel* completions = text1->completer()->completionModel();
        for (int row = 0; row < completions->rowCount(); ++row)
            offered << completions->index(row, 0).data().toString();
        QCOMPARE(offered, QStringList({QString::fromStdString(h.box.folder("zorvan")),
                                       QString::fromStdString(h.box.folder("zorvan two"))}));

        const QString folder = QString::fromStdString(h.box.path("zorvan two"));
        for (const auto& [url, taken] :
             {std::pair{QUrl::fromLocalFile(folder), true},
              std::pair{QUrl::fromLocalFile(QString::fromStdString(h.box.path("zfile"))), false}}) {
            text1->setText(QStringLiteral("before"));
            // The drag events only point to this object, so it has to outlive both of them. They
            // are sent straight to the field; no real drag takes place.
            QMimeData data;
            data.setUrls({url});
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton,
                                  Qt::NoModifier);
            QApplication::sendEvent(text1, &enter);
            QCOMPARE(enter.isAccepted(), taken);
            // A refused drag is never followed by a drop, so sending one would test something that
            // cannot happen.
            if (!taken)
                continue;
            QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(text1, &drop);
            // The dropped path replaces the old text instead of being inserted into it, which is
            // what an ordinary text field would do.
            QCOMPARE(text1->text(), folder);
        }
    }

    // The install's long work and the window, on a slow disk: a large rewrite within one file
    // system, or copies of large companions from another.
    void longWork_data()
    {
        // Shared by two tests, each of which has a _data slot that calls this one, since Qt Test
        // finds rows by name. The ending _data also keeps this slot from being run as a test.
        QTest::addColumn<bool>("across");
        QTest::newRow("a large rewrite") << false;
        QTest::newRow("a copy across file systems") << true;
    }

    void theProgressBarIsPaintedWithGrowingValuesInInstallsPlace_data() { longWork_data(); }
    void theProgressBarIsPaintedWithGrowingValuesInInstallsPlace()
    {
        QFETCH(bool, across);
        // The order of these declarations matters: the mount comes after the harness and is
        // destroyed first, so the file system is off the download folder before the sandbox is
        // removed.
        Harness h(long_download(across));
        std::unique_ptr<test::Mount> usb;
        if (across && !(usb = mount_download(h)))
            QSKIP("no tmpfs can be mounted here (it needs root)");
        SlowFileSystem slow(native_file_system(), std::chrono::milliseconds(20), false);
        h.use_file_system(slow);
        auto* bar = h.find<QProgressBar>("Progress");
        QVERIFY(bar != nullptr);
        // Installed before the file is loaded, so that no paint can be missed. The bar owns it.
        auto* paints = new PaintRecorder(bar);
        QVERIFY(h.load({h.box.path("download/rally.cf6")}));
        QVERIFY(!bar->isVisible());
        // Worked out before the install, from the files as they are now in the download folder.
        const Files expected = installed(h);
        h.field("Text1")->setText(QString::fromStdString(h.box.path("zorvan")));
        QTest::keyClick(h.field("Text2"), Qt::Key_Return);
        // The bar need not show at once, so it is waited for, with a limit far above the time the
        // work takes.
        QTRY_VERIFY_WITH_TIMEOUT(bar->isVisible(), 20000);
        QCOMPARE(bar->geometry(), h.find("Command1")->geometry());
        QVERIFY(!h.find("Command1")->isVisible());
        QCOMPARE(bar->accessibleName(), QStringLiteral("Installing"));
        // Busy, the window takes no typing, Enter or Alt+I: the one install goes on alone.
        const QString typed = h.field("Text1")->text();
        // These three would otherwise change the folder or start a second install. They are sent
        // to the field directly, so it is the window's being busy that stops them and not a
        // missing focus.
        QTest::keyClicks(h.field("Text1"), "xyz");
        QTest::keyClick(h.field("Text1"), Qt::Key_Return);
        QTest::keyClick(h.field("Text1"), Qt::Key_I, Qt::AltModifier);
        QCOMPARE(h.field("Text1")->text(), typed);
        // Taken only when the variable names a file. Waiting for a third of the way gives a
        // picture with the bar partly filled; a normal run skips both the wait and the picture.
        if (const char* shot = std::getenv("CFQ_PROGRESS_SCREENSHOT"); shot != nullptr) {
            QTRY_VERIFY(bar->value() > bar->maximum() / 3);
            h.view->grab().save(QString::fromLocal8Bit(shot));
        }
        QVERIFY(h.idle());
        QVERIFY(h.view->ended());
        QCOMPARE(h.quits, 1);
        QVERIFY(h.messages.isEmpty());
        QCOMPARE(h.box.snapshot(), expected);
        // Painted while the work went on, at two values at least, never going back.
        const std::set<int> values(paints->values.begin(), paints->values.end());
        // The set drops repeated values. A bar painted only once, or always at the same value,
        // would mean that the window stood still while the work went on.
        QVERIFY2(values.size() >= 2, qPrintable(QString::number(values.size())));
        // Equal neighbours are allowed, as the bar may be repainted without progress; a smaller
        // value after a larger one is not.
        QVERIFY(std::is_sorted(paints->values.begin(), paints->values.end()));
        // Not busy, the bar gives Install its place back.
        QVERIFY(!bar->isVisibleTo(h.view.get()));
        // The window is closed by now, so isVisible() would be false for everything in it.
        // isVisibleTo() asks whether the control would show if the window did.
        QVERIFY(h.find("Command1")->isVisibleTo(h.view.get()));
    }

    void escWhileItWorksTakesTheInstallBackAndCloses_data() { longWork_data(); }
    void escWhileItWorksTakesTheInstallBackAndCloses()
    {
        QFETCH(bool, across);
        Harness h(long_download(across));
        std::unique_ptr<test::Mount> usb;
        if (across && !(usb = mount_download(h)))
            QSKIP("no tmpfs can be mounted here (it needs root)");
        // The files the install would replace go to the trash, and come back out of it.
        for (const char* name : {"rally.cf6", "rally.bkg", "rally.bk6"})
            h.box.write(std::string("zorvan/") + name, "older");
        // Long enough that Esc comes before the end.
        SlowFileSystem slow(native_file_system(), std::chrono::milliseconds(40), false);
        h.use_file_system(slow);
        auto* bar = h.find<QProgressBar>("Progress");
        QVERIFY(h.load({h.box.path("download/rally.cf6")}));
        // Taken after the older files are written and, in the second row, after the mount, so it
        // holds both sides of the install: what is to be moved and what would be replaced.
        const auto before = h.box.snapshot();
        h.field("Text1")->setText(QString::fromStdString(h.box.path("zorvan")));
        QTest::keyClick(h.field("Text1"), Qt::Key_Return);
        // A value above zero means that work has really been done and has to be undone. Esc before
        // that could pass without anything to take back.
        QTRY_VERIFY_WITH_TIMEOUT(bar->isVisible() && bar->value() > 0, 20000);
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(h.view.get(), Qt::Key_Escape);
        // Comes on top of five Escs. However often it is asked, the install is taken back once and
        // the window ends once, which the count of quits checks.
        h.view->close();
        QVERIFY(h.idle());
        QVERIFY(h.view->ended());
        QVERIFY(!h.view->isVisible());
        QCOMPARE(h.quits, 1);
        QVERIFY2(h.messages.isEmpty(), qPrintable(h.messages.join("\n")));
        QCOMPARE(h.box.snapshot(), before);
    }

    void escAfterTheFirstFileIsPlacedIsIgnoredAndTheInstallFinishes()
    {
        Harness h(rally);
        // No delay is wanted here, as the install is stopped at an exact point instead of being
        // slowed down. That makes the moment of the Esc certain on any machine.
        SlowFileSystem slow(native_file_system(), std::chrono::milliseconds(0), false);
        slow.targets = {h.box.path("zorvan/rally.bk6")};
        slow.hold_placing = 1;
        // Closed before the install starts, so that the placing of rally.bk6 waits there. It must
        // be opened again before idle(), which would otherwise wait for an install that cannot go
        // on.
        slow.placings.close();
        h.use_file_system(slow);
        QVERIFY(h.load());
        h.field("Text1")->setText(QString::fromStdString(h.box.path("zorvan")));
        QTest::keyClick(h.field("Text1"), Qt::Key_Return);
        QTRY_VERIFY(slow.placings.held());
        // rally.bkg is already in the Zorvan folder at this moment, so the install is past the
        // point where it can still be taken back.
        QVERIFY(h.box.exists("zorvan/rally.bkg"));
        QTest::keyClick(h.view.get(), Qt::Key_Escape);
        h.view->close();
        QVERIFY(h.view->isVisible());  // busy: the close box asks, and the window stays
        slow.placings.open();
        QVERIFY(h.idle());
        QVERIFY(h.view->ended());
        QCOMPARE(h.quits, 1);
        QVERIFY(h.messages.isEmpty());
        QCOMPARE(h.box.snapshot(), (Files{{"zorvan/rally.cf6", rally.at("rally.cf6")},
                                          {"zorvan/rally.bkg", "bkg"},
                                          {"zorvan/rally.bk6", "bk6"}}));
    }

    // The close box pressed at once, before any progress shows: the install is taken back or
    // has finished, never left between, and the window closes.
    void closingAtOnceEndsWithEveryFileInOneFolder()
    {
        Harness h(rally);
        QVERIFY(h.load());
        const auto before = h.box.snapshot();
        h.field("Text1")->setText(QString::fromStdString(h.box.path("zorvan")));
        QTest::keyClick(h.field("Text1"), Qt::Key_Return);
        h.view->close();
        QVERIFY(h.idle());
        QVERIFY(h.view->ended());
        QVERIFY(!h.view->isVisible());
        QVERIFY(h.messages.isEmpty());
        // How far the install got by the time of the close depends on timing, so both ends are
        // accepted. What is ruled out is a state in between, with some files in one folder and
        // some in the other.
        const auto after = h.box.snapshot();
        QVERIFY(after == before || after == installed(h, before));
    }

  private:
    static Files long_download(bool across)
    {
        // Either way about 3 MiB have to be written: two companions of 1.5 MiB each for the copy,
        // or the one large config file for the rewrite. Within one file system companions need no
        // copying, so their size would not make that install any longer.
        Files files = rally;
        if (across)
            for (const char* name : {"rally.bkg", "rally.bk6"})
                files[name] = std::string(1536 * 1024, name[7]);
        else
            files["rally.cf6"] = large_config();
        return files;
    }

    // The download folder made a file system of its own, its files put back on it; null where
    // no file system can be mounted.
    static std::unique_ptr<test::Mount> mount_download(Harness& h)
    {
        // Read before the mount, which hides whatever was in the folder. The paths in the snapshot
        // start at the sandbox, so writing them again puts the files on the new file system.
        const Files files = h.box.snapshot("download");
        auto usb = std::make_unique<test::Mount>(
            test::Mount::tmpfs(h.box.path("download"), 64 * 1024 * 1024));
        // Mounting needs rights that a test run often lacks. Null lets the caller skip the row;
        // the files in the sandbox are untouched then.
        if (!usb->ok())
            return nullptr;
        for (const auto& [path, bytes] : files)
            h.box.write(path, bytes);
        return usb;
    }

    // The sandbox once every file of the download is installed into the Zorvan folder.
    static Files installed(const Harness& h, Files files = {})
    {
        // An empty map means that none was given, and the sandbox is read as it is now. A caller
        // that asks after the install has to pass the snapshot it took before.
        if (files.empty())
            files = h.box.snapshot();
        Files after;
        // "download/" is nine characters, so "download/rally.bkg" becomes "zorvan/rally.bkg".
        // Other paths are kept. The Zorvan folder should not already hold files of the same names,
        // as two entries would then share one key.
        for (const auto& [path, bytes] : files)
            after[path.starts_with("download/") ? "zorvan/" + path.substr(9) : path] = bytes;
        return after;
    }

    // Where grabs of a control with and without the focus differ by no ring that can be seen: a
    // side along which fewer than nine in ten positions have a pixel, in the band next to the
    // edge, at a contrast of at least 3:1 to what was there; "" when the ring is all around.
    static QString ring_missing(const QImage& focused, const QImage& unfocused)
    {
        // Pictures of different sizes cannot be compared pixel by pixel, and an empty one has no
        // pixels to read.
        if (focused.isNull() || focused.size() != unfocused.size())
            return QStringLiteral("the grabs differ in size");
        // The relative luminance of the web accessibility guidelines: each channel is made linear,
        // then weighted by how bright the eye sees it. Black gives 0 and white 1.
        const auto luminance = [](QRgb rgb) {
            const auto channel = [](int c) {
                const double v = c / 255.0;
                return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) +
                   0.0722 * channel(qBlue(rgb));
        };
        // The lighter value is divided by the darker, each with 0.05 added, so the order of the
        // two does not matter. Equal pixels give 1, and black against white gives 1.05 / 0.05 =
        // 21.
        const auto contrast = [&](QPoint p) {
            const double a = luminance(focused.pixel(p));
            const double b = luminance(unfocused.pixel(p));
            return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
        };
        // Along each side, a pixel within the band next to the edge that stands out.
        const int band = std::max(6, focused.height() / 6);
        const QRect r = focused.rect();
        // Each entry turns a position along the side and a depth from the edge into a pixel, so
        // that one loop serves all four sides. For a button 39 high, depth 0 on the bottom side is
        // row 38.
        const struct {
            const char* side;
            int length;
            std::function<QPoint(int along, int in)> at;
        } sides[] = {
            {"top", r.width(), [&](int a, int i) { return QPoint(a, i); }},
            {"bottom", r.width(), [&](int a, int i) { return QPoint(a, r.height() - 1 - i); }},
            {"left", r.height(), [&](int a, int i) { return QPoint(i, a); }},
            {"right", r.height(), [&](int a, int i) { return QPoint(r.width() - 1 - i, a); }},
        };
        for (const auto& side : sides) {
            int seen = 0;
            int along_count = 0;
            // The corners are left out, as a ring may be rounded there. For a button of 263 by 39
            // the band is 6, so the top has the positions 6 to 256, 251 in all, and the left side
            // 6 to 32, which is 27.
            for (int along = band; along < side.length - band; ++along) {
                ++along_count;
                // One pixel at any depth is enough for a position, so the ring may be thin and
                // need not lie on the very edge.
                for (int in = 0; in < band; ++in)
                    if (contrast(side.at(along, in)) >= 3.0) {
                        ++seen;
                        break;
                    }
            }
            // Nine in ten without fractions: of 251 positions 226 must be seen, as 2260 is not
            // below 2259, and of 27 at least 25. A side too short to have any position counts as
            // missing. The text returned names the side and both counts, such as "top: 120 of
            // 251".
            if (along_count == 0 || seen * 10 < along_count * 9)
                return QStringLiteral("%1: %2 of %3").arg(side.side).arg(seen).arg(along_count);
        }
        return {};
    }

    static QString drawn(const QString& text)
    {
        // Goes through the same function as the program's own captions, so the tests compare the
        // text a user reads, without the marks of the access keys.
        return QString::fromStdString(drawn_text(text.toStdString()));
    }

    static QFont reference_font()
    {
        // Its base units are within those of the table's font, so the table is kept as it is.
        QFont font(QStringLiteral("Liberation Sans"));
        // The 8 in the ratio 9.75 / 8 that the file name's size is checked against. Changing it
        // here would change the expected size in fileNameIsShownInBoldItalicArial.
        font.setPointSize(8);
        return font;
    }

    // Counts how often the watched object is shown. The tests above may use it before it is
    // declared, as the bodies of member functions are compiled once the whole class is known.
    class ShowCounter : public QObject {
      public:
        ShowCounter(int* shows, QObject* parent) : QObject(parent), shows_(shows) {}
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Show)
                ++*shows_;
            // The event goes on to the window, which is shown as usual; the filter only counts.
            return false;
        }

      private:
        // Belongs to the test that made the counter, and is written to whenever a show event
        // arrives.
        int* shows_;
    };
};

// Supplies main(), which makes the QApplication the widgets need and runs the slots. The class has
// Q_OBJECT in a source file and not in a header, so the generated code has to be included after
// it, as the last line does.
QTEST_MAIN(QtViewTest)
#include "qt_view_test.moc"
