// The installer window in Qt 6 Widgets: makes the controls of the layout table and forwards
// Command1's click to the form.
#pragma once

#include <QDialog>
#include <QRect>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <thread>

#include "window/form.h"

class QAbstractItemView;
class QLineEdit;
class QProgressBar;

namespace cfq::window {

class FrameToCome;

class QtView final : public QDialog, public View {
  public:
    QtView();
    // Waits for work still running aside, asked to stop first.
    ~QtView() override;

    void set_text(ElementId id, const std::string& text) override;
    std::string text(ElementId id) const override;
    void set_visible(ElementId id, bool visible) override;
    void show_centred() override;
    void select_text(ElementId field) override;
    void message(const std::string& text) override;
    bool ask(const std::string& text, const std::string& act) override;
    void end_program() override;
    void run_aside(std::function<void()> work, std::function<void()> done) override;
    void post(std::function<void()> f) override;
    void set_busy(bool busy) override;
    void show_progress(std::uint64_t done, std::uint64_t total) override;

    QWidget* control(ElementId id) const { return controls_[static_cast<std::size_t>(id)]; }
    bool ended() const { return ended_; }
    bool busy() const { return busy_; }
    // Waits for the work aside to end, asking it to stop first where stop.
    void wait_for_work(bool stop);

    // What showing a message and ending the program do; tests replace them so that nothing
    // blocks and the test process lives on.
    std::function<void(const QString&)> show_message;
    std::function<bool(const QString& text, const QString& act)> show_question;
    std::function<void()> quit;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // While busy, Esc and the close box ask the install to stop instead of closing.
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    // One maker for each kind of element in the layout table.
    QWidget* make_control(const Element& e);
    QWidget* make_picture();
    QWidget* make_label(const Element& e);
    QWidget* make_text_field(const Element& e);
    QWidget* make_push_button(const Element& e);
    // The file list, which is never shown: made after the window's first paint, or when asked
    // to be shown.
    void make_file_list();
    void chain_focus();
    void set_up_destination();
    void set_up_boxes();
    void complete_folders(const QString& typed);
    void show_file_name();
    // Grows the labels in fonts of their own to their font's height and shows the file name.
    void measure_labels();

    std::array<QWidget*, element_count> controls_{};
    QLineEdit* destination_ = nullptr;
    QAbstractItemView* popup_ = nullptr;  // the folder names offered, once there are any
    QString listed_folder_;
    QString file_name_;  // Label2's whole text, which the label may show cut short
    bool ended_ = false;
    bool busy_ = false;
    QProgressBar* progress_ = nullptr;  // in Command1's place while an install shows progress
    std::thread worker_;                // the work run aside; never touches a widget
    bool labels_measured_ = false;
    QRect file_list_place_;
    QString file_list_item_;  // the file the list holds, kept until the list is made
    bool file_list_asked_ = false;
    std::unique_ptr<FrameToCome> frame_;  // asked for as soon as the window has its size
};

// SIGTERM, SIGINT and SIGHUP end the program only once an install running aside is over, asked
// to stop first (taken back until its first file is placed). Once the application is made;
// false where they could not all be taken.
bool quit_on_termination();

// The icon embedded in the program.
QIcon program_icon();

}  // namespace cfq::window
