// The Win32 view: a dialog made from the layout table and scaled for its screen, and its keys.
#include "window/win32/win32_view.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <vector>

#include "platform/utf16.h"

namespace cfq::window {
namespace {

constexpr UINT_PTR destination_subclass = 1;

std::wstring wide(std::string_view text) { return utf8_to_utf16(text); }

std::string utf8(std::wstring_view text) { return utf16_to_utf8(text); }

std::wstring window_text(HWND window)
{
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
    static const auto get_dpi = reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (get_dpi != nullptr && window != nullptr)
        if (const UINT dpi = get_dpi(window); dpi != 0)
            return dpi;
    return system_dpi();
}

int control_id(ElementId id)
{
    // Command1 is the dialog's OK button, so Enter in any field presses it.
    return id == ElementId::Command1 ? IDOK : 100 + static_cast<int>(id);
}

// An empty dialog template: the controls are made from the layout table.
std::vector<WORD> dialog_template()
{
    std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
    auto* header = reinterpret_cast<DLGTEMPLATE*>(words.data());
    header->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    header->dwExtendedStyle = 0;
    header->cdit = 0;
    words.push_back(0);  // no menu
    words.push_back(0);  // the standard dialog class
    for (wchar_t c : wide(window_caption))
        words.push_back(static_cast<WORD>(c));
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
    show_message = [this](const std::wstring& text) {
        MessageBoxW(IsWindowVisible(dialog_) ? dialog_ : nullptr, text.c_str(),
                    wide(ProgramTitle).c_str(), MB_OK | MB_ICONWARNING);
    };
    quit = [] { PostQuitMessage(0); };
}

Win32View::~Win32View()
{
    if (dialog_ != nullptr)
        DestroyWindow(dialog_);
    if (owner_ != nullptr)
        DestroyWindow(owner_);
    for (HFONT font : {dialog_font_, name_font_})
        if (font != nullptr)
            DeleteObject(font);
    for (HICON icon : {icon_, small_icon_})
        if (icon != nullptr)
            DestroyIcon(icon);
}

INT_PTR CALLBACK Win32View::dialog_procedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(window, DWLP_USER, l);
        reinterpret_cast<Win32View*>(l)->dialog_ = window;
    }
    auto* view = reinterpret_cast<Win32View*>(GetWindowLongPtrW(window, DWLP_USER));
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
            if (clicked)
                clicked();
            return TRUE;
        }
        if (LOWORD(w) == IDCANCEL) {  // Esc: closing writes nothing
            end_program();
            return TRUE;
        }
        break;
    case WM_CLOSE:
        end_program();
        return TRUE;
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
    icon_ = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0));
    small_icon_ = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                GetSystemMetrics(SM_CXSMICON),
                                                GetSystemMetrics(SM_CYSMICON), 0));
    SendMessageW(dialog_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(dialog_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_));

    // Creation order is the dialog manager's Tab order, and names each field to screen readers
    // after the label made just before it.
    for (const ElementId id : creation_order()) {
        const Element& e = element(id);
        const wchar_t* window_class = L"STATIC";
        DWORD style = WS_CHILD | (e.visible ? WS_VISIBLE : 0);
        DWORD extended = 0;
        switch (e.kind) {
        case ElementKind::picture:
            style |= SS_ICON | SS_REALSIZECONTROL;
            break;
        case ElementKind::label:
            style |= SS_LEFT | SS_NOPREFIX;  // a file name may hold "&"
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
        if (e.kind == ElementKind::picture)
            SendMessageW(control, STM_SETICON, reinterpret_cast<WPARAM>(icon_), 0);
    }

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
        // A dropped folder becomes the destination; anything else is ignored.
        HDROP drop = reinterpret_cast<HDROP>(w);
        if (DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 1) {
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
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    LOGFONTW dialog_font = metrics.lfMessageFont;
    dialog_font.lfHeight = MulDiv(dialog_font.lfHeight, int(dpi), int(system_dpi()));

    LOGFONTW name_font{};
    const Font& f = file_name_font;
    name_font.lfHeight = -MulDiv(int(f.points * 100 + 0.5), int(dpi), 7200);
    name_font.lfWeight = f.bold ? FW_BOLD : FW_NORMAL;
    name_font.lfItalic = f.italic ? TRUE : FALSE;
    name_font.lfCharSet = DEFAULT_CHARSET;
    const std::wstring family = wide(f.family);
    lstrcpynW(name_font.lfFaceName, family.c_str(), LF_FACESIZE);

    for (HFONT old : {dialog_font_, name_font_})
        if (old != nullptr)
            DeleteObject(old);
    dialog_font_ = CreateFontIndirectW(&dialog_font);
    name_font_ = CreateFontIndirectW(&name_font);

    const int d = int(dpi);
    for (const auto& e : elements) {
        HWND c = control(e.id);
        MoveWindow(c, twips_to_pixels(e.left, d), twips_to_pixels(e.top, d),
                   twips_to_pixels(e.width, d), twips_to_pixels(e.height, d), FALSE);
        SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(e.font ? name_font_ : dialog_font_),
                     FALSE);
    }

    RECT outer{0, 0, twips_to_pixels(client_width, d), twips_to_pixels(client_height, d)};
    AdjustWindowRectEx(&outer, DWORD(GetWindowLongPtrW(dialog_, GWL_STYLE)), FALSE,
                       DWORD(GetWindowLongPtrW(dialog_, GWL_EXSTYLE)));
    SetWindowPos(dialog_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(dialog_, nullptr, TRUE);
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
}

std::string Win32View::text(ElementId id) const { return utf8(window_text(control(id))); }

void Win32View::set_visible(ElementId id, bool visible)
{
    ShowWindow(control(id), visible ? SW_SHOWNA : SW_HIDE);
}

void Win32View::show_centred()
{
    RECT outer;
    GetWindowRect(dialog_, &outer);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    SetWindowPos(dialog_, nullptr, GetSystemMetrics(SM_CXSCREEN) / 2 - width / 2,
                 GetSystemMetrics(SM_CYSCREEN) / 2 - height / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(dialog_, SW_SHOW);
    SetForegroundWindow(dialog_);
    HWND destination = control(ElementId::Text1);
    SendMessageW(dialog_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(destination), TRUE);
    SendMessageW(destination, EM_SETSEL, 0, -1);
}

void Win32View::message(const std::string& text) { show_message(wide(text)); }

void Win32View::end_program()
{
    ended_ = true;
    ShowWindow(dialog_, SW_HIDE);
    quit();
}

void Win32View::dispatch(MSG& message)
{
    if (dialog_ != nullptr && IsDialogMessageW(dialog_, &message))
        return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

}  // namespace cfq::window
