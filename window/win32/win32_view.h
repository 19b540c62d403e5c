// The installer window in native Win32: a dialog built from the layout table, with the dialog
// manager's own keyboard handling (Tab, Enter, Esc and access keys).
#pragma once

#include <windows.h>

#include <array>
#include <functional>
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

    HWND window() const { return dialog_; }
    HWND control(ElementId id) const { return controls_[static_cast<std::size_t>(id)]; }
    bool ended() const { return ended_; }
    // The tool tip that shows a file name too long for Label2 whole.
    HWND name_tip() const { return tool_tip_; }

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
    INT_PTR handle(UINT message, WPARAM w, LPARAM l);
    void create_controls();
    void lay_out(UINT dpi);
    void set_icons(UINT dpi);
    void update_name_tip();
    bool elevation_dialog(const std::wstring& why);
    bool question_dialog(const std::wstring& text, const std::wstring& act);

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
};

}  // namespace cfq::window
