// The installer window in native Win32: a dialog built from the layout table, with the dialog
// manager's own keyboard handling (Tab, Enter, Esc and access keys).
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

#include "window/form.h"

namespace cfq::window {

class Win32View final : public View {
  public:
    explicit Win32View(HINSTANCE instance);
    ~Win32View() override;
    Win32View(const Win32View&) = delete;
    Win32View& operator=(const Win32View&) = delete;

    void set_text(ElementId id, const std::string& text) override;
    std::string text(ElementId id) const override;
    void set_visible(ElementId id, bool visible) override;
    void show_centred() override;
    void select_text(ElementId field) override;
    void message(const std::string& text) override;
    bool ask(const std::string& text, const std::string& act) override;
    bool offer_elevation(const std::string& why) override;
    void end_program() override;
    void run_aside(std::function<void()> work, std::function<void()> done) override;
    void post(std::function<void()> f) override;
    void set_busy(bool busy) override;
    void show_progress(std::uint64_t done, std::uint64_t total) override;

    HWND window() const { return dialog_; }
    HWND control(ElementId id) const { return controls_[static_cast<std::size_t>(id)]; }
    bool ended() const { return ended_; }
    // The tool tip that shows a file name too long for Label2 whole.
    HWND name_tip() const { return tool_tip_; }
    // The progress bar in Command1's place, once progress has been shown (nullptr before).
    HWND progress_bar() const { return progress_bar_; }
    // The range the progress bar's positions run over, from 0.
    static constexpr int progress_range = 10000;
    bool busy() const { return busy_; }
    // Whether work run aside has not yet ended.
    bool working() const { return worker_ != nullptr; }
    // Waits until the work run aside has ended, without its `done`, answering what other threads
    // send this one meanwhile: the program calls it before it ends, as the work may use the form.
    void wait_for_work();

    // Hands a message from the queue to the dialog's keyboard handling or to its window; the
    // message loop calls it for every message.
    void dispatch(MSG& message);

    // What showing a message and ending the program do; tests replace them so that nothing
    // blocks and the test process lives on.
    std::function<void(const std::wstring&)> show_message;
    std::function<bool(const std::wstring& text, const std::wstring& act)> show_question;
    std::function<bool(const std::wstring&)> show_elevation_offer;
    std::function<void()> quit;

  private:
    static INT_PTR CALLBACK dialog_procedure(HWND window, UINT message, WPARAM w, LPARAM l);
    static LRESULT CALLBACK destination_procedure(HWND window, UINT message, WPARAM w, LPARAM l,
                                                  UINT_PTR id, DWORD_PTR data);
    static DWORD WINAPI worker_procedure(void* view);
    INT_PTR handle(UINT message, WPARAM w, LPARAM l);
    // Esc or the close box: ends the program, or while busy tells the form.
    void close_asked();
    void aside_ended(WPARAM run);
    void run_posted();
    void make_progress_bar();
    void place_progress_bar();
    void create_controls();
    void lay_out(UINT dpi);
    void set_icons(UINT dpi);
    void update_name_tip();
    bool elevation_dialog(const std::wstring& why);
    bool question_dialog(const std::wstring& text, const std::wstring& act);
    std::wstring question_title() const;

    HINSTANCE instance_;
    HWND owner_ = nullptr;
    HWND dialog_ = nullptr;
    HWND tool_tip_ = nullptr;
    std::array<HWND, element_count> controls_{};
    HFONT dialog_font_ = nullptr;
    HFONT name_font_ = nullptr;
    HICON icon_ = nullptr;
    HICON small_icon_ = nullptr;
    HICON picture_icon_ = nullptr;
    UINT dpi_ = 96;  // the DPI the dialog is laid out for
    bool ended_ = false;

    HWND progress_label_ = nullptr;  // hidden: the progress bar's name for a screen reader
    HWND progress_bar_ = nullptr;
    bool busy_ = false;
    bool end_deferred_ = false;  // end_program() came while work ran aside
    // The work run aside: its thread, which run it is (a late message of an earlier one is not
    // taken for it), and what it left for the window's thread.
    HANDLE worker_ = nullptr;
    WPARAM run_ = 0;
    std::function<void()> work_;
    std::function<void()> done_;
    std::exception_ptr work_failed_;
    // What other threads posted, run on the window's thread one at a time; what a window gone
    // never ran is freed with the view.
    std::mutex posted_mutex_;
    std::deque<std::function<void()>> posted_;
    bool wake_posted_ = false;  // a message for what waits is in the queue
};

}  // namespace cfq::window
