// The Win32 view: a dialog made from the layout table and scaled for its screen, and its keys.
#include "window/win32/win32_view.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/utf16.h"
#include "window/win32/instance_property.h"

namespace cfq::window {
namespace {

constexpr UINT_PTR destination_subclass = 1;
// The window's own messages: work run aside has ended (w: which run), and something was posted.
constexpr UINT aside_ended_message = WM_APP + 1;
constexpr UINT posted_message = WM_APP + 2;
// The progress bar's name, spoken by a screen reader.
constexpr wchar_t progress_name[] = L"Install progress";
// The task dialog's button that installs as administrator.
constexpr int elevate_button = 100;

std::wstring wide(std::string_view text) { return utf8_to_utf16(text); }

std::string utf8(std::wstring_view text) { return utf16_to_utf8(text); }

std::wstring window_text(HWND window)
{
    // The extra character is room for the terminating null. The second call's count then trims the
    // text, as the first length may be larger than the real one.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), int(text.size()))));
    return text;
}

UINT system_dpi()
{
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return static_cast<UINT>(dpi);
}

// The monitor's DPI where the system can tell it (Windows 10 and later), else the system's.
UINT dpi_of(HWND window)
{
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    // Looked up by name at run time, so the program still starts where user32 lacks the function;
    // the static keeps the result after the first call.
    static const auto get_dpi = reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (get_dpi != nullptr && window != nullptr)
        if (const UINT dpi = get_dpi(window); dpi != 0)
            return dpi;
    return system_dpi();
}

// A system metric as it is at the given DPI (Windows 10 and later), else scaled from the system's.
int metric_at(int index, UINT dpi)
{
    using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);
    static const auto get_metric =
        reinterpret_cast<GetSystemMetricsForDpiFn>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetSystemMetricsForDpi")));
    if (get_metric != nullptr)
        return get_metric(index, dpi);
    // For example, a 32-pixel metric on a 96 DPI system becomes 32 * 144 / 96 = 48 at 144 DPI.
    return MulDiv(GetSystemMetrics(index), int(dpi), int(system_dpi()));
}

// The labels are placed for the classic dialog font; the system's message font (9 pt on recent
// Windows) is taller than they are.
constexpr wchar_t dialog_face[] = L"MS Shell Dlg 2";
constexpr int dialog_points = 8;

// The user's text size ("Make text bigger"), in percent: 100 to 225.
int text_scale()
{
    DWORD value = 100;
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Accessibility", L"TextScaleFactor",
                     RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return 100;
    return int(std::clamp<DWORD>(value, 100, 225));
}

// A font's base units in pixels, as dialog units are measured.
SIZE base_units(HWND window, HFONT font)
{
    HDC dc = GetDC(window);
    const HGDIOBJ before = SelectObject(dc, font);
    constexpr wchar_t letters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    SIZE extent{};
    GetTextExtentPoint32W(dc, letters, 52, &extent);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, before);
    ReleaseDC(window, dc);
    return {(extent.cx / 26 + 1) / 2, metrics.tmHeight};
}

// The height of a font's line, in pixels.
int line_height(HWND window, HFONT font)
{
    HDC dc = GetDC(window);
    const HGDIOBJ before = SelectObject(dc, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, before);
    ReleaseDC(window, dc);
    return metrics.tmHeight;
}

// The other controls are numbered from 100 up, clear of IDOK (1) and IDCANCEL (2), which the
// dialog manager sends itself for Enter and Esc.
int control_id(ElementId id)
{
    // Command1 is the dialog's OK button, so Enter in any field presses it.
    return id == ElementId::Command1 ? IDOK : 100 + static_cast<int>(id);
}

// An empty dialog template: the controls are made from the layout table.
std::vector<WORD> dialog_template()
{
    std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
    // header points into words, so it must be filled in before the first push_back, which may move
    // the storage.
    auto* header = reinterpret_cast<DLGTEMPLATE*>(words.data());
    header->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    header->dwExtendedStyle = 0;
    header->cdit = 0;
    words.push_back(0);  // no menu
    words.push_back(0);  // the standard dialog class
    for (wchar_t c : wide(window_caption))
        words.push_back(static_cast<WORD>(c));
    // Ends the caption. The style has no DS_SETFONT, so no font data follows it; lay_out sets the
    // fonts instead.
    words.push_back(0);
    return words;
}

}  // namespace

Win32View::Win32View(HINSTANCE instance) : instance_(instance)
{
    // A hidden owner keeps the dialog off the taskbar.
    owner_ = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance,
                             nullptr);
    const auto words = dialog_template();
    dialog_ =
        CreateDialogIndirectParamW(instance, reinterpret_cast<const DLGTEMPLATE*>(words.data()),
                                   owner_, dialog_procedure, reinterpret_cast<LPARAM>(this));
    if (dialog_ != nullptr)
        SetPropW(dialog_, instance_property, reinterpret_cast<HANDLE>(1));
    show_message = [this](const std::wstring& text) {
        MessageBoxW(IsWindowVisible(dialog_) ? dialog_ : nullptr, text.c_str(),
                    wide(ProgramTitle).c_str(), MB_OK | MB_ICONERROR);
    };
    show_question = [this](const std::wstring& text, const std::wstring& act) {
        return question_dialog(text, act);
    };
    show_elevation_offer = [this](const std::wstring& why) { return elevation_dialog(why); };
    quit = [] { PostQuitMessage(0); };
}

Win32View::~Win32View()
{
    wait_for_work();
    if (dialog_ != nullptr) {
        RemovePropW(dialog_, instance_property);
        DestroyWindow(dialog_);
    }
    if (owner_ != nullptr)
        DestroyWindow(owner_);
    for (HFONT font : {dialog_font_, name_font_})
        if (font != nullptr)
            DeleteObject(font);
    for (HICON icon : {icon_, small_icon_, picture_icon_})
        if (icon != nullptr)
            DestroyIcon(icon);
}

INT_PTR CALLBACK Win32View::dialog_procedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(window, DWLP_USER, l);
        // CreateDialogIndirectParamW has not returned yet, so dialog_ is set here for
        // create_controls and lay_out to use.
        reinterpret_cast<Win32View*>(l)->dialog_ = window;
    }
    auto* view = reinterpret_cast<Win32View*>(GetWindowLongPtrW(window, DWLP_USER));
    // Messages sent before WM_INITDIALOG find no view stored and get the default handling.
    return view != nullptr ? view->handle(message, w, l) : FALSE;
}

INT_PTR Win32View::handle(UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_INITDIALOG:
        create_controls();
        lay_out(dpi_of(dialog_));
        return FALSE;  // the focus is placed when the window is shown
    case WM_COMMAND:
        if (LOWORD(w) == IDOK && HIWORD(w) == BN_CLICKED) {
            // Enter, Alt+I and a click alike: while busy the install is already running.
            if (clicked && !busy_)
                clicked();
            return TRUE;
        }
        if (LOWORD(w) == IDCANCEL) {  // Esc: closing writes nothing
            close_asked();
            return TRUE;
        }
        break;
    case WM_CLOSE:
        close_asked();
        return TRUE;
    case WM_QUERYENDSESSION:
        // Work that ends half done is what the install must never be; the system says why.
        if (worker_ != nullptr) {
            ShutdownBlockReasonCreate(dialog_, L"Installing a Zorvan config file");
            SetWindowLongPtrW(dialog_, DWLP_MSGRESULT, FALSE);
            return TRUE;
        }
        return FALSE;
    case WM_ENDSESSION:
        // The process ends once this returns: the install is asked to stop where it still may,
        // and waited for either way.
        if (w && worker_ != nullptr) {
            if (busy_ && cancelled)
                cancelled();
            wait_for_work();
        }
        return FALSE;
    case aside_ended_message:
        aside_ended(w);
        return TRUE;
    case posted_message:
        run_posted();
        return TRUE;
    case WM_SETTINGCHANGE:
        // The text size, or the fonts, may have changed.
        lay_out(dpi_);
        return FALSE;
    case WM_DPICHANGED: {
        lay_out(HIWORD(w));
        const RECT* suggested = reinterpret_cast<const RECT*>(l);
        SetWindowPos(dialog_, nullptr, suggested->left, suggested->top, 0, 0,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
        return TRUE;
    }
    default:
        break;
    }
    return FALSE;
}

void Win32View::create_controls()
{
    // Made in the table's reading order, which is what a screen reader reads and (among the
    // controls that take the focus) the dialog manager's Tab order; each field is named after
    // the label made just before it, and a label's access key moves to the field after it.
    for (const Element& e : elements) {
        const ElementId id = e.id;
        const wchar_t* window_class = L"STATIC";
        DWORD style = WS_CHILD | (e.visible ? WS_VISIBLE : 0);
        DWORD extended = 0;
        switch (e.kind) {
        case ElementKind::picture:
            style |= SS_ICON | SS_REALSIZECONTROL;
            break;
        case ElementKind::label:
            // A file name may hold "&", and one too long for the label ends in an ellipsis
            // (and shows whole in a tool tip, for which the label takes the mouse).
            style |= SS_LEFT | SS_ENDELLIPSIS;
            if (id == ElementId::Label2)
                style |= SS_NOPREFIX | SS_NOTIFY;
            break;
        case ElementKind::text_field:
            window_class = L"EDIT";
            style |= WS_TABSTOP | ES_AUTOHSCROLL;
            extended = WS_EX_CLIENTEDGE;
            break;
        case ElementKind::push_button:
            window_class = L"BUTTON";
            style |= WS_TABSTOP | BS_DEFPUSHBUTTON;
            break;
        case ElementKind::file_list:
            window_class = L"LISTBOX";
            style |= LBS_NOINTEGRALHEIGHT;
            break;
        }
        HWND control = CreateWindowExW(extended, window_class, wide(e.text).c_str(), style, 0, 0, 0,
                                       0, dialog_, reinterpret_cast<HMENU>(INT_PTR(control_id(id))),
                                       instance_, nullptr);
        controls_[static_cast<std::size_t>(id)] = control;
        if (e.kind == ElementKind::text_field)
            SendMessageW(control, EM_SETLIMITTEXT, 0, 0);  // as long as the control can hold
    }

    tool_tip_ =
        CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                        WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, dialog_, nullptr, instance_, nullptr);

    HWND destination = control(ElementId::Text1);
    SHAutoComplete(destination, SHACF_FILESYS_DIRS);
    DragAcceptFiles(destination, TRUE);
    SetWindowSubclass(destination, destination_procedure, destination_subclass,
                      reinterpret_cast<DWORD_PTR>(this));
    SendMessageW(dialog_, DM_SETDEFID, IDOK, 0);
}

LRESULT CALLBACK Win32View::destination_procedure(HWND window, UINT message, WPARAM w, LPARAM l,
                                                  UINT_PTR, DWORD_PTR)
{
    if (message == WM_DROPFILES) {
        // A dropped folder becomes the destination; anything else is ignored, as is a drop
        // while the field is read-only.
        HDROP drop = reinterpret_cast<HDROP>(w);
        const bool read_only = GetWindowLongPtrW(window, GWL_STYLE) & ES_READONLY;
        if (!read_only && DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 1) {
            std::wstring path(static_cast<std::size_t>(DragQueryFileW(drop, 0, nullptr, 0)) + 1,
                              L'\0');
            path.resize(DragQueryFileW(drop, 0, path.data(), UINT(path.size())));
            const DWORD attributes = GetFileAttributesW(path.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                SetWindowTextW(window, path.c_str());
                SetFocus(window);
            }
        }
        DragFinish(drop);
        return 0;
    }
    if (message == WM_NCDESTROY)
        RemoveWindowSubclass(window, destination_procedure, destination_subclass);
    return DefSubclassProc(window, message, w, l);
}

void Win32View::lay_out(UINT dpi)
{
    dpi_ = dpi;
    const int d = int(dpi);
    // The user's text size grows the fonts, and with them the whole dialog.
    const int scale = text_scale();
    LOGFONTW dialog_font{};
    dialog_font.lfHeight = -MulDiv(dialog_points * scale, d, 72 * 100);
    dialog_font.lfWeight = FW_NORMAL;
    dialog_font.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(dialog_font.lfFaceName, dialog_face, LF_FACESIZE);

    LOGFONTW name_font{};
    const Font& f = file_name_font;
    name_font.lfHeight = -MulDiv(int(f.points * 100 + 0.5) * scale, d, 7200 * 100);
    name_font.lfWeight = f.bold ? FW_BOLD : FW_NORMAL;
    name_font.lfItalic = f.italic ? TRUE : FALSE;
    name_font.lfCharSet = DEFAULT_CHARSET;
    const std::wstring family = wide(f.family);
    lstrcpynW(name_font.lfFaceName, family.c_str(), LF_FACESIZE);

    // The old fonts go only once no control uses them any more.
    const HFONT old_fonts[] = {dialog_font_, name_font_};
    dialog_font_ = CreateFontIndirectW(&dialog_font);
    name_font_ = CreateFontIndirectW(&name_font);
    // The table scaled by the font's base units, as a dialog template is; a font no larger than
    // the table's keeps the table's size at this DPI.
    const SIZE units = base_units(dialog_, dialog_font_);
    const auto x = [&](int twips) {
        return font_scaled_pixels(twips, d, int(units.cx), reference_unit_width);
    };
    const auto y = [&](int twips) {
        return font_scaled_pixels(twips, d, int(units.cy), reference_unit_height);
    };
    for (const auto& e : elements) {
        HWND c = control(e.id);
        const HFONT font = e.font ? name_font_ : dialog_font_;
        int height = y(e.top + e.height) - y(e.top);
        // A label in a font larger than the table's grows down into the blank below it.
        if (e.kind == ElementKind::label)
            height = std::max(height, line_height(c, font));
        MoveWindow(c, x(e.left), y(e.top), x(e.left + e.width) - x(e.left), height, FALSE);
        SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    place_progress_bar();
    for (HFONT old : old_fonts)
        if (old != nullptr)
            DeleteObject(old);
    set_icons(dpi);
    update_name_tip();

    RECT outer{0, 0, x(client_width), y(client_height)};
    AdjustWindowRectEx(&outer, DWORD(GetWindowLongPtrW(dialog_, GWL_STYLE)), FALSE,
                       DWORD(GetWindowLongPtrW(dialog_, GWL_EXSTYLE)));
    SetWindowPos(dialog_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(dialog_, nullptr, TRUE);
}

void Win32View::set_icons(UINT dpi)
{
    // Each icon is loaded at the size it is shown at, so the frame of that size is taken where the
    // icon file holds one, and the nearest is scaled only where it does not.
    const auto load = [this](int size) {
        return static_cast<HICON>(
            LoadImageW(instance_, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
    };
    // Kept until the windows have been given the new icons, then destroyed, as lay_out does with
    // the fonts.
    const HICON old_icons[] = {icon_, small_icon_, picture_icon_};
    icon_ = load(metric_at(SM_CXICON, dpi));
    small_icon_ = load(metric_at(SM_CXSMICON, dpi));
    picture_icon_ = load(twips_to_pixels(element(ElementId::Image1).width, int(dpi)));
    SendMessageW(dialog_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(dialog_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_));
    SendMessageW(control(ElementId::Image1), STM_SETICON, reinterpret_cast<WPARAM>(picture_icon_),
                 0);
    for (HICON old : old_icons)
        if (old != nullptr)
            DestroyIcon(old);
}

void Win32View::set_text(ElementId id, const std::string& text)
{
    HWND c = control(id);
    if (element(id).kind == ElementKind::file_list) {
        SendMessageW(c, LB_RESETCONTENT, 0, 0);
        SendMessageW(c, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(text).c_str()));
        return;
    }
    SetWindowTextW(c, wide(text).c_str());
    if (id == ElementId::Label2) {
        SetWindowTextW(dialog_, wide(caption_for(text)).c_str());
        update_name_tip();
    }
}

void Win32View::update_name_tip()
{
    HWND label = control(ElementId::Label2);
    if (tool_tip_ == nullptr || label == nullptr)
        return;
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // The tool is the label window itself, and TTF_SUBCLASS lets the tool tip watch the label's
    // mouse messages without help from the dialog procedure.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = dialog_;
    tool.uId = reinterpret_cast<UINT_PTR>(label);
    // A tool is known by hwnd and uId. Removing it first leaves at most one however often this
    // runs, and none when the new name fits.
    SendMessageW(tool_tip_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));

    std::wstring name = window_text(label);
    RECT r;
    GetClientRect(label, &r);
    HDC dc = GetDC(label);
    // A fresh device context holds the system font, which would give the wrong width, so the
    // label's own is selected and the former one put back before release.
    const HGDIOBJ before =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, name.c_str(), int(name.size()), &size);
    SelectObject(dc, before);
    ReleaseDC(label, dc);
    // In a label 300 pixels wide, a name of 300 gets no tip and one of 301 does.
    if (size.cx <= r.right - r.left)
        return;  // shown whole
    tool.lpszText = name.data();
    SendMessageW(tool_tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

std::string Win32View::text(ElementId id) const { return utf8(window_text(control(id))); }

void Win32View::set_visible(ElementId id, bool visible)
{
    // SW_SHOWNA shows the control without activating it, so the user's place in the form is kept.
    ShowWindow(control(id), visible ? SW_SHOWNA : SW_HIDE);
}

namespace {

// Whether another installer window, of this run or another, is shown with its top left corner
// at x, y.
bool installer_window_at(HWND self, int x, int y)
{
    for (HWND other = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); other;
         other = FindWindowExW(nullptr, other, L"#32770", nullptr)) {
        RECT r;
        if (other != self && IsWindowVisible(other) && GetPropW(other, instance_property) &&
            GetWindowRect(other, &r) && r.left == x && r.top == y)
            return true;
    }
    return false;
}

}  // namespace

void Win32View::show_centred()
{
    RECT outer;
    GetWindowRect(dialog_, &outer);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    const int screen_width = GetSystemMetrics(SM_CXSCREEN);
    const int screen_height = GetSystemMetrics(SM_CYSCREEN);
    int x = screen_width / 2 - width / 2;
    int y = screen_height / 2 - height / 2;
    // A window for another config file is cascaded from the one already there, by a caption's
    // height, so that it does not hide it; as far as the screen allows.
    const int step = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFIXEDFRAME);
    for (int moved = 0; moved < 16 && installer_window_at(dialog_, x, y); ++moved) {
        if (x + step + width > screen_width || y + step + height > screen_height)
            break;
        x += step;
        y += step;
    }
    SetWindowPos(dialog_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(dialog_, SW_SHOW);
    SetForegroundWindow(dialog_);
    select_text(ElementId::Text1);
}

void Win32View::select_text(ElementId field)
{
    // The dialog manager's own way, which also selects the text of a field it moves to.
    HWND c = control(field);
    // TRUE says that the handle names the control to go to; with FALSE the argument would mean the
    // next or previous one.
    SendMessageW(dialog_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(c), TRUE);
    // The range 0 to -1 is the whole text, selected even when the field already had the focus.
    SendMessageW(c, EM_SETSEL, 0, -1);
}

void Win32View::message(const std::string& text) { show_message(wide(text)); }

bool Win32View::ask(const std::string& text, const std::string& act)
{
    return show_question(wide(text), wide(act));
}

bool Win32View::offer_elevation(const std::string& why) { return show_elevation_offer(wide(why)); }

namespace {

// The task dialog's button that acts on a question.
constexpr int act_button = 101;

HRESULT CALLBACK elevation_callback(HWND dialog, UINT notification, WPARAM, LPARAM, LONG_PTR)
{
    // The shield can be set only once the dialog's window exists, and this notification is the
    // first chance, as TaskDialogIndirect returns only after the dialog has closed.
    if (notification == TDN_CREATED)
        SendMessageW(dialog, TDM_SET_BUTTON_ELEVATION_REQUIRED_STATE, elevate_button, TRUE);
    return S_OK;
}

// A dialog presses the button whose access key is typed without Alt where the focused control
// takes no characters: the question's buttons take them, so only Alt with the letter presses.
constexpr UINT_PTR letters_subclass = 2;

LRESULT CALLBACK letters_procedure(HWND window, UINT message, WPARAM w, LPARAM l, UINT_PTR,
                                   DWORD_PTR)
{
    if (message == WM_GETDLGCODE)
        return DefSubclassProc(window, message, w, l) | DLGC_WANTCHARS;
    if (message == WM_NCDESTROY)
        RemoveWindowSubclass(window, letters_procedure, letters_subclass);
    return DefSubclassProc(window, message, w, l);
}

HRESULT CALLBACK question_callback(HWND dialog, UINT notification, WPARAM, LPARAM, LONG_PTR)
{
    if (notification == TDN_CREATED)
        EnumChildWindows(
            dialog,
            [](HWND child, LPARAM) -> BOOL {
                wchar_t name[16] = {};
                GetClassNameW(child, name, 16);
                if (std::wstring(name) == L"Button")
                    SetWindowSubclass(child, letters_procedure, letters_subclass, 0);
                return TRUE;
            },
            0);
    return S_OK;
}

// A task dialog with the warning icon, a button that acts and Cancel, which is the default and
// Esc's answer: no key pressed by habit acts. The pressed button's id, or nothing where the
// system could not show it.
std::optional<int> task_question(HWND parent, HINSTANCE instance, const std::wstring& title,
                                 const wchar_t* instruction, const std::wstring& text,
                                 const TASKDIALOG_BUTTON& act, PFTASKDIALOGCALLBACK callback)
{
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = parent;
    config.hInstance = instance;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    // Cancel as a button of the question's own, for its access key.
    const TASKDIALOG_BUTTON buttons[] = {act, {IDCANCEL, L"&Cancel"}};
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = TD_WARNING_ICON;
    config.pszMainInstruction = instruction;
    config.pszContent = text.c_str();
    config.cButtons = 2;
    config.pButtons = buttons;
    config.nDefaultButton = IDCANCEL;
    config.pfCallback = callback;
    int pressed = IDCANCEL;
    if (FAILED(TaskDialogIndirect(&config, &pressed, nullptr, nullptr)))
        return std::nullopt;
    return pressed;
}

// Where no task dialog can be shown: OK acts, as the text says, and Cancel is still the default.
bool box_question(HWND parent, const std::wstring& title, const std::wstring& text,
                  const std::wstring& act)
{
    const std::wstring asked = text + L"\n\nOK: " + wide(drawn_text(utf8(act))) + L".";
    return MessageBoxW(parent, asked.c_str(), title.c_str(),
                       MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2) == IDOK;
}

}  // namespace

// A question is captioned as the window it is asked for, which names the file.
std::wstring Win32View::question_title() const
{
    std::wstring title(size_t(GetWindowTextLengthW(dialog_)) + 1, L'\0');
    title.resize(size_t(GetWindowTextW(dialog_, title.data(), int(title.size()))));
    return title.empty() ? wide(ProgramTitle) : title;
}

bool Win32View::question_dialog(const std::wstring& text, const std::wstring& act)
{
    HWND parent = IsWindowVisible(dialog_) ? dialog_ : nullptr;
    const std::wstring title = question_title();
    const TASKDIALOG_BUTTON button{act_button, act.c_str()};
    if (const auto pressed =
            task_question(parent, instance_, title, nullptr, text, button, question_callback))
        return *pressed == act_button;
    return box_question(parent, title, text, act);
}

// The system's own form for it: a task dialog whose button carries the shield, and Cancel to
// type another folder.
bool Win32View::elevation_dialog(const std::wstring& why)
{
    HWND parent = IsWindowVisible(dialog_) ? dialog_ : nullptr;
    const TASKDIALOG_BUTTON button{elevate_button, L"Install as administrator"};
    const std::wstring title = question_title();
    if (const auto pressed = task_question(parent, instance_, title, L"Install as administrator?",
                                           why, button, elevation_callback))
        return *pressed == elevate_button;
    return box_question(parent, title, why, button.pszButtonText);
}

void Win32View::end_program()
{
    // The program ends only after the work: it may be writing files.
    if (worker_ != nullptr) {
        end_deferred_ = true;
        return;
    }
    ended_ = true;
    ShowWindow(dialog_, SW_HIDE);
    quit();
}

void Win32View::close_asked()
{
    if (!busy_) {
        end_program();
        return;
    }
    if (cancelled)
        cancelled();
}

DWORD WINAPI Win32View::worker_procedure(void* data)
{
    auto* view = static_cast<Win32View*>(data);
    try {
        view->work_();
    } catch (...) {
        view->work_failed_ = std::current_exception();
    }
    // A window gone takes no message: then the view's end waits for this thread.
    PostMessageW(view->dialog_, aside_ended_message, view->run_, 0);
    return 0;
}

void Win32View::run_aside(std::function<void()> work, std::function<void()> done)
{
    // One at a time: an earlier run ends, and its done runs, first.
    if (worker_ != nullptr)
        aside_ended(run_);
    work_ = std::move(work);
    done_ = std::move(done);
    work_failed_ = nullptr;
    ++run_;
    worker_ = CreateThread(nullptr, 0, worker_procedure, this, 0, nullptr);
    if (worker_ == nullptr) {
        // No thread to be had: the work runs here, the window waiting for it.
        worker_procedure(this);
        worker_ = INVALID_HANDLE_VALUE;
    }
}

void Win32View::wait_for_work()
{
    if (worker_ == nullptr)
        return;
    if (worker_ != INVALID_HANDLE_VALUE) {
        // Messages sent to this thread are answered, so that a thread waiting on one is not
        // waited for in turn.
        while (MsgWaitForMultipleObjects(1, &worker_, FALSE, INFINITE, QS_SENDMESSAGE) !=
               WAIT_OBJECT_0) {
            MSG message;
            PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
        CloseHandle(worker_);
    }
    worker_ = nullptr;
    work_ = nullptr;
    ShutdownBlockReasonDestroy(dialog_);
}

void Win32View::aside_ended(WPARAM run)
{
    if (worker_ == nullptr || run != run_)
        return;  // a late message of a run already ended
    wait_for_work();
    auto done = std::move(done_);
    done_ = nullptr;
    if (work_failed_) {
        // The form lets nothing out of its work; should something come all the same, the
        // program ends as it does on an error it cannot recover from.
        work_failed_ = nullptr;
        end_deferred_ = false;
        show_message(L"The installer stopped on an error it could not recover from.");
        end_program();
        return;
    }
    if (done)
        done();
    if (end_deferred_ && worker_ == nullptr) {
        end_deferred_ = false;
        end_program();
    }
}

void Win32View::post(std::function<void()> f)
{
    // One message stands for all that waits, so that many posts do not fill the thread's queue;
    // one that could not be posted is tried again by the next post.
    const std::lock_guard lock(posted_mutex_);
    posted_.push_back(std::move(f));
    if (!wake_posted_)
        wake_posted_ = PostMessageW(dialog_, posted_message, 0, 0) != 0;
}

void Win32View::run_posted()
{
    std::function<void()> f;
    {
        const std::lock_guard lock(posted_mutex_);
        wake_posted_ = false;
        if (posted_.empty())
            return;
        f = std::move(posted_.front());
        posted_.pop_front();
        // The rest come with a message of their own, even where f opens a box of its own.
        if (!posted_.empty())
            wake_posted_ = PostMessageW(dialog_, posted_message, 0, 0) != 0;
    }
    f();
}

void Win32View::set_busy(bool busy)
{
    busy_ = busy;
    for (const ElementId field : {ElementId::Text1, ElementId::Text3, ElementId::Text2})
        SendMessageW(control(field), EM_SETREADONLY, busy ? TRUE : FALSE, 0);
    if (busy || progress_bar_ == nullptr || !IsWindowVisible(progress_bar_))
        return;
    HWND button = control(ElementId::Command1);
    const bool focused = GetFocus() == progress_bar_;
    ShowWindow(button, SW_SHOWNA);
    ShowWindow(progress_bar_, SW_HIDE);
    if (focused)
        SendMessageW(dialog_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(button), TRUE);
}

void Win32View::make_progress_bar()
{
    INITCOMMONCONTROLSEX classes{sizeof classes, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&classes);
    // Just after Command1 in reading order, each named by the hidden label made before it (as
    // the fields are by theirs), and by its own text where that is what names it.
    const int id = 100 + int(element_count);
    progress_label_ =
        CreateWindowExW(0, L"STATIC", progress_name, WS_CHILD | SS_LEFT, 0, 0, 0, 0, dialog_,
                        reinterpret_cast<HMENU>(INT_PTR(id)), instance_, nullptr);
    progress_bar_ =
        CreateWindowExW(0, PROGRESS_CLASSW, progress_name, WS_CHILD | PBS_SMOOTH, 0, 0, 0, 0,
                        dialog_, reinterpret_cast<HMENU>(INT_PTR(id + 1)), instance_, nullptr);
    const UINT keep = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
    SetWindowPos(progress_label_, control(ElementId::Command1), 0, 0, 0, 0, keep);
    SetWindowPos(progress_bar_, progress_label_, 0, 0, 0, 0, keep);
    SendMessageW(progress_label_, WM_SETFONT, reinterpret_cast<WPARAM>(dialog_font_), FALSE);
    SendMessageW(progress_bar_, PBM_SETRANGE32, 0, progress_range);
    place_progress_bar();
}

void Win32View::place_progress_bar()
{
    // Command1's rectangle, as the layout placed it.
    if (progress_bar_ == nullptr)
        return;
    RECT r;
    GetWindowRect(control(ElementId::Command1), &r);
    MapWindowPoints(HWND_DESKTOP, dialog_, reinterpret_cast<POINT*>(&r), 2);
    for (HWND c : {progress_label_, progress_bar_}) {
        MoveWindow(c, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
        SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(dialog_font_), FALSE);
    }
}

void Win32View::show_progress(std::uint64_t done, std::uint64_t total)
{
    if (!busy_)
        return;
    if (progress_bar_ == nullptr)
        make_progress_bar();
    // Scaled to the bar's range: 64-bit sizes do not fit its positions.
    const int position =
        total == 0 || done >= total
            ? progress_range
            : int(static_cast<double>(done) / static_cast<double>(total) * progress_range);
    SendMessageW(progress_bar_, PBM_SETPOS, WPARAM(position), 0);
    if (IsWindowVisible(progress_bar_))
        return;
    HWND button = control(ElementId::Command1);
    // The focus goes to what stands in the button's place, not into a hidden window.
    if (GetFocus() == button)
        SendMessageW(dialog_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(progress_bar_), TRUE);
    ShowWindow(button, SW_HIDE);
    ShowWindow(progress_bar_, SW_SHOWNA);
}

void Win32View::dispatch(MSG& message)
{
    // IsDialogMessageW deals with Tab, Enter and Esc and dispatches what it takes, so going on
    // would deliver the message twice.
    if (dialog_ != nullptr && IsDialogMessageW(dialog_, &message))
        return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

}  // namespace cfq::window
