// The installer window in Win32, driven in-process by messages to its controls.
#include <windows.h>
#include <objbase.h>
#include <oleacc.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>

#include "window/harness_win32.h"

namespace cfq::window {
namespace {

using test::Files;
using test::Harness;
using test::rally;

const Files installed = {
    {"zorvan/rally.cf6", "C:\\Zorvan\\zorvan.exe\r\nC:\\Carts\\rally.bin\r\nthird\r\n"},
    {"zorvan/rally.bkg", "bkg"},
    {"zorvan/rally.bk6", "bk6"},
};

class Win32ViewTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
};

TEST_F(Win32ViewTest, LayoutFollowsTheTableAt96Dpi)
{
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    ASSERT_EQ(dpi, 96) << "the expected pixels are for 96 dots per inch";
    Harness h(rally);
    ASSERT_TRUE(h.load());
    RECT client;
    GetClientRect(h.view->window(), &client);
    EXPECT_EQ(client.right, 276);
    EXPECT_EQ(client.bottom, 209);
    for (const auto& e : elements) {
        const RECT r = h.client_rect(e.id);
        EXPECT_EQ(r.left, e.left / 15) << e.name;
        EXPECT_EQ(r.top, e.top / 15) << e.name;
        EXPECT_EQ(r.right - r.left, e.width / 15) << e.name;
        EXPECT_EQ(r.bottom - r.top, e.height / 15) << e.name;
    }
    EXPECT_FALSE(IsWindowVisible(h.control(ElementId::File1)));
    EXPECT_EQ(h.text(ElementId::Label1_1), L"Zorvan Location:");
    EXPECT_EQ(h.text(ElementId::Command1), L"&Install");
    EXPECT_EQ(h.text(ElementId::Label2), L"rally.cf6");
}

TEST_F(Win32ViewTest, WindowIsAFixedCentredDialogWithoutTaskbarButton)
{
    Harness h(rally);
    ASSERT_TRUE(h.load());
    HWND w = h.view->window();
    wchar_t caption[64] = {};
    GetWindowTextW(w, caption, 64);
    EXPECT_STREQ(caption, L"Zorvan Config File Installer");
    const auto style = GetWindowLongPtrW(w, GWL_STYLE);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));
    EXPECT_NE(SendMessageW(w, WM_GETICON, ICON_BIG, 0), 0);

    HWND owner = GetWindow(w, GW_OWNER);
    ASSERT_NE(owner, nullptr);
    EXPECT_FALSE(IsWindowVisible(owner));
    EXPECT_FALSE(GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_APPWINDOW);

    RECT outer;
    GetWindowRect(w, &outer);
    EXPECT_EQ(outer.left, GetSystemMetrics(SM_CXSCREEN) / 2 - (outer.right - outer.left) / 2);
    EXPECT_EQ(outer.top, GetSystemMetrics(SM_CYSCREEN) / 2 - (outer.bottom - outer.top) / 2);
}

TEST_F(Win32ViewTest, FileNameIsInBoldItalicArialAndFieldsHaveNoLimit)
{
    Harness h(rally);
    ASSERT_TRUE(h.load());
    LOGFONTW font{};
    GetObjectW(
        reinterpret_cast<HFONT>(SendMessageW(h.control(ElementId::Label2), WM_GETFONT, 0, 0)),
        sizeof font, &font);
    EXPECT_STREQ(font.lfFaceName, L"Arial");
    EXPECT_EQ(font.lfHeight, -13);  // 9.75 points at 96 dots per inch
    EXPECT_GE(font.lfWeight, FW_BOLD);
    EXPECT_TRUE(font.lfItalic);
    for (const ElementId field : {ElementId::Text1, ElementId::Text2, ElementId::Text3})
        EXPECT_GT(SendMessageW(h.control(field), EM_GETLIMITTEXT, 0, 0), 32767);
}

TEST_F(Win32ViewTest, EmptyItemsHideTheirFieldsAndCaptions)
{
    Harness h(Files{{"x.cfq", "\r\nC:\\cart\r\n"}});
    ASSERT_TRUE(h.load());
    EXPECT_FALSE(IsWindowVisible(h.control(ElementId::Text3)));
    EXPECT_FALSE(IsWindowVisible(h.control(ElementId::Label1_3)));
    EXPECT_TRUE(IsWindowVisible(h.control(ElementId::Text2)));
    EXPECT_TRUE(IsWindowVisible(h.control(ElementId::Label1_2)));
    EXPECT_EQ(h.client_rect(ElementId::Command1).top, 164);  // nothing moves up
}

TEST_F(Win32ViewTest, FocusStartsInTheDestinationAndTabFollowsTheTable)
{
    Harness h(rally);
    ASSERT_TRUE(h.load());
    EXPECT_EQ(GetFocus(), h.control(ElementId::Text1));
    DWORD start = 1;
    DWORD end = 0;
    SendMessageW(h.control(ElementId::Text1), EM_GETSEL, WPARAM(&start), LPARAM(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, DWORD(h.text(ElementId::Text1).size()));
    for (const ElementId next :
         {ElementId::Text2, ElementId::Command1, ElementId::Text3, ElementId::Text1}) {
        h.key(GetFocus(), VK_TAB);
        EXPECT_EQ(GetFocus(), h.control(next)) << element(next).name;
    }
}

// What a screen reader hears as the control's name.
std::wstring accessible_name(HWND control)
{
    IAccessible* accessible = nullptr;
    const HRESULT found = AccessibleObjectFromWindow(
        control, DWORD(OBJID_CLIENT), __uuidof(IAccessible), reinterpret_cast<void**>(&accessible));
    if (FAILED(found))
        return L"(no accessible object: " + std::to_wstring(found) + L")";
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    std::wstring result = L"(no name)";
    if (SUCCEEDED(accessible->get_accName(self, &name)) && name != nullptr)
        result = name;
    SysFreeString(name);
    accessible->Release();
    return result;
}

TEST_F(Win32ViewTest, TabOrderAndFieldNamesComeFromTheTable)
{
    Harness h(rally);
    ASSERT_TRUE(h.load());
    const auto order = test::table_focus_order();
    ASSERT_FALSE(order.empty());
    HWND at = h.control(order.front());
    for (std::size_t k = 1; k <= order.size(); ++k) {
        at = GetNextDlgTabItem(h.view->window(), at, FALSE);
        EXPECT_EQ(at, h.control(order[k % order.size()])) << element(order[k % order.size()]).name;
    }
    for (const auto& e : elements) {
        if (e.kind != ElementKind::text_field)
            continue;
        // Win32 names a field after the label made just before it.
        EXPECT_EQ(GetWindow(h.control(e.id), GW_HWNDPREV), h.control(e.caption)) << e.name;
        const std::string_view caption = element(e.caption).text;
        EXPECT_EQ(accessible_name(h.control(e.id)), std::wstring(caption.begin(), caption.end()))
            << e.name;
    }
}

TEST_F(Win32ViewTest, EnterInAnyFieldAltIAndAClickInstall)
{
    for (const char* way :
         {"enter in Text1", "enter in Text2", "enter in Text3", "alt+i", "click"}) {
        SCOPED_TRACE(way);
        Harness h(rally);
        ASSERT_TRUE(h.load());
        h.set_text(ElementId::Text1, h.box.path("zorvan"));
        const std::string how = way;
        if (how == "click") {
            SendMessageW(h.control(ElementId::Command1), BM_CLICK, 0, 0);
            h.pump();
        } else if (how == "alt+i") {
            PostMessageW(GetFocus(), WM_SYSCHAR, 'i', LPARAM(1 | (0x17 << 16) | (1 << 29)));
            h.pump();
        } else {
            const ElementId field = how.ends_with("Text1")   ? ElementId::Text1
                                    : how.ends_with("Text2") ? ElementId::Text2
                                                             : ElementId::Text3;
            SetFocus(h.control(field));
            h.key(h.control(field), VK_RETURN);
        }
        EXPECT_TRUE(h.view->ended());
        EXPECT_EQ(h.quits, 1);
        EXPECT_FALSE(IsWindowVisible(h.view->window()));
        EXPECT_TRUE(h.messages.empty());
        EXPECT_EQ(h.box.snapshot(), installed);
        EXPECT_EQ(h.view->text(ElementId::Text1), h.box.folder("zorvan"));
    }
}

TEST_F(Win32ViewTest, EscapeAndTheCloseBoxWriteNothing)
{
    for (const bool escape : {true, false}) {
        Harness h(rally);
        ASSERT_TRUE(h.load());
        h.set_text(ElementId::Text1, h.box.path("zorvan"));
        const auto before = h.box.snapshot();
        if (escape)
            h.key(h.control(ElementId::Text1), VK_ESCAPE);
        else
            SendMessageW(h.view->window(), WM_SYSCOMMAND, SC_CLOSE, 0);
        h.pump();
        EXPECT_TRUE(h.view->ended());
        EXPECT_FALSE(IsWindowVisible(h.view->window()));
        EXPECT_EQ(h.box.snapshot(), before);
    }
}

TEST_F(Win32ViewTest, ADestinationThatIsNotAFolderKeepsTheWindowOpen)
{
    Harness h(rally);
    ASSERT_TRUE(h.load());
    const auto before = h.box.snapshot();
    h.set_text(ElementId::Text1, h.box.path("no such folder"));
    h.key(h.control(ElementId::Text1), VK_RETURN);
    ASSERT_EQ(h.messages.size(), 1u);
    EXPECT_NE(h.messages[0].find(L"does not exist"), std::wstring::npos);
    EXPECT_EQ(h.view->text(ElementId::Text1), h.box.folder("no such folder"));
    EXPECT_FALSE(h.view->ended());
    EXPECT_TRUE(IsWindowVisible(h.view->window()));
    EXPECT_EQ(h.box.snapshot(), before);
}

TEST_F(Win32ViewTest, APastedTextWithLineEndsLeavesOnlyItsFirstLine)
{
    const struct {
        const wchar_t* pasted;
        const wchar_t* kept;
    } cases[] = {
        {L"C:\\Zorvan\r\n", L"C:\\Zorvan"},
        {L"C:\\a\r\nC:\\b\r\n", L"C:\\a"},
        {L"C:\\a\nC:\\b", L"C:\\a"},
        {L"C:\\one line", L"C:\\one line"},
    };
    Harness h(rally);
    ASSERT_TRUE(h.load());
    for (const auto& c : cases) {
        for (const ElementId field : {ElementId::Text1, ElementId::Text2, ElementId::Text3}) {
            ASSERT_TRUE(OpenClipboard(h.view->window()));
            EmptyClipboard();
            const std::size_t bytes = (wcslen(c.pasted) + 1) * sizeof(wchar_t);
            HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
            std::memcpy(GlobalLock(memory), c.pasted, bytes);
            GlobalUnlock(memory);
            SetClipboardData(CF_UNICODETEXT, memory);
            CloseClipboard();
            SetWindowTextW(h.control(field), L"");
            SendMessageW(h.control(field), WM_PASTE, 0, 0);
            EXPECT_EQ(h.text(field), c.kept) << int(field);
        }
    }
}

TEST_F(Win32ViewTest, ALocationTheCodePageCannotHoldIsRefusedByName)
{
    const std::string lodz = "C:\\\xc5\x81\xc3\xb3\x64\xc5\xba";  // "Łódź": no "Lodz" in 1252
    Harness h(Files{{"x.cfq", "C:\\run.exe\r\nC:\\a.bin\r\n"}});
    h.use_code_page(1252);
    ASSERT_TRUE(h.load());
    h.set_text(ElementId::Text2, lodz);
    h.set_text(ElementId::Text1, h.box.path("zorvan"));
    const auto before = h.box.snapshot();
    h.key(h.control(ElementId::Text1), VK_RETURN);
    ASSERT_EQ(h.messages.size(), 1u);
    EXPECT_NE(h.messages[0].find(L"The Cartridge Location cannot be written into x.cfq"),
              std::wstring::npos);
    EXPECT_FALSE(h.view->ended());
    EXPECT_EQ(h.view->text(ElementId::Text2), lodz);
    EXPECT_EQ(h.box.snapshot(), before);

    // Where the code page has the character, it is written in the code page's own byte form.
    Harness central(Files{{"x.cfq", "C:\\run.exe\r\nC:\\a.bin\r\n"}});
    central.use_code_page(1250);
    ASSERT_TRUE(central.load());
    central.set_text(ElementId::Text2, lodz);
    central.set_text(ElementId::Text1, central.box.path("zorvan"));
    central.key(central.control(ElementId::Text1), VK_RETURN);
    EXPECT_TRUE(central.messages.empty());
    EXPECT_EQ(central.box.read("zorvan/x.cfq"), "C:\\run.exe\r\nC:\\\xa3\xf3\x64\x9f\r\n");
}

TEST_F(Win32ViewTest, AnUneditedFieldGivesBackBytesTheCodePageCannotShow)
{
    // A lead byte of code page 932 with nothing after it has no character there.
    Harness h(Files{{"x.cfq", "C:\\a\x81\r\nC:\\b\r\nrest\r\n"}});
    h.use_code_page(932);
    ASSERT_TRUE(h.load());
    h.set_text(ElementId::Text2, "C:\\c");
    h.set_text(ElementId::Text1, h.box.path("zorvan"));
    h.key(h.control(ElementId::Text1), VK_RETURN);
    EXPECT_TRUE(h.messages.empty());
    EXPECT_EQ(h.box.read("zorvan/x.cfq"), "C:\\a\x81\r\nC:\\c\r\nrest\r\n");
}

TEST_F(Win32ViewTest, UnderTheUtf8CodePageEachFileIsToldByItsBytes)
{
    // The look-alike flags are not allowed with the UTF-8 code page, so it takes no code-page
    // conversion at all: a UTF-8 file takes any character, a Windows-1252 one keeps its bytes.
    const std::string lodz = "C:\\\xc5\x81\xc3\xb3\x64\xc5\xba";
    Harness h(Files{{"x.cfq", "C:\\J\xc3\xa4ger\r\nC:\\a.bin\r\n"}});
    h.use_code_page(65001);
    ASSERT_TRUE(h.load());
    EXPECT_EQ(h.view->text(ElementId::Text3), "C:\\J\xc3\xa4ger");
    h.set_text(ElementId::Text2, lodz);
    h.set_text(ElementId::Text1, h.box.path("zorvan"));
    h.key(h.control(ElementId::Text1), VK_RETURN);
    EXPECT_TRUE(h.messages.empty());
    EXPECT_EQ(h.box.read("zorvan/x.cfq"), "C:\\J\xc3\xa4ger\r\n" + lodz + "\r\n");

    Harness ansi(Files{{"x.cfq", "C:\\J\xe4ger\r\nC:\\a.bin\r\n"}});

    ansi.use_code_page(65001);
    ASSERT_TRUE(ansi.load());
    EXPECT_EQ(ansi.view->text(ElementId::Text3), "C:\\J\xc3\xa4ger");
    ansi.set_text(ElementId::Text3, "C:\\J\xc3\xa4ger\\x.exe");
    ansi.set_text(ElementId::Text1, ansi.box.path("zorvan"));
    ansi.key(ansi.control(ElementId::Text1), VK_RETURN);
    EXPECT_TRUE(ansi.messages.empty());
    EXPECT_EQ(ansi.box.read("zorvan/x.cfq"), "C:\\J\xe4ger\\x.exe\r\nC:\\a.bin\r\n");
}

TEST_F(Win32ViewTest, AQuotedDestinationIsTakenWithoutItsQuotes)
{
    Harness h(rally);
    ASSERT_TRUE(h.load());
    h.set_text(ElementId::Text1, "\"" + h.box.path("zorvan") + "\"");
    h.key(h.control(ElementId::Text1), VK_RETURN);
    EXPECT_TRUE(h.messages.empty());
    EXPECT_EQ(h.box.snapshot(), installed);
    EXPECT_EQ(h.view->text(ElementId::Text1), h.box.folder("zorvan"));
}

struct SeenBox {
    std::wstring caption;
    std::wstring text;
    bool ok = false;
    bool cancel = false;
};
SeenBox seen_box;

BOOL CALLBACK find_box(HWND window, LPARAM found)
{
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    if (std::wstring(name) != L"#32770" || !IsWindowVisible(window))
        return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

void CALLBACK answer_box(HWND, UINT, UINT_PTR timer, DWORD)
{
    HWND box = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), find_box, LPARAM(&box));
    if (box == nullptr)
        return;
    KillTimer(nullptr, timer);
    wchar_t text[512] = {};
    GetWindowTextW(box, text, 512);
    seen_box.caption = text;
    GetDlgItemTextW(box, 0xFFFF, text, 512);
    seen_box.text = text;
    seen_box.ok = GetDlgItem(box, IDOK) != nullptr;
    seen_box.cancel = GetDlgItem(box, IDCANCEL) != nullptr || GetDlgItem(box, IDNO) != nullptr;
    PostMessageW(box, WM_COMMAND, IDOK, 0);
}

TEST_F(Win32ViewTest, AFailedStartUpShowsARealMessageBoxAndNeverTheWindow)
{
    Harness h(Files{{"notes.txt", "A\r\nB\r\n"}}, true);
    seen_box = {};
    SetTimer(nullptr, 0, 20, answer_box);
    EXPECT_FALSE(h.load());
    EXPECT_EQ(seen_box.caption, L"CFQ Installer");
    EXPECT_NE(seen_box.text.find(L"No config file (*.cfq, *.cf5, *.cf6) was found in "),
              std::wstring::npos);
    EXPECT_TRUE(seen_box.ok);
    EXPECT_FALSE(seen_box.cancel);
    EXPECT_TRUE(h.view->ended());
    EXPECT_EQ(h.quits, 1);
    EXPECT_FALSE(IsWindowVisible(h.view->window()));
}

TEST_F(Win32ViewTest, OpensTheConfigFileNamedOnTheCommandLine)
{
    // A name the system code page cannot hold, in a folder other than the current one.
    Harness h(Files{{"a.cfq", "A\r\nB\r\n"}});
    h.box.make_folder("other");
    const std::u8string name = u8"Rally \u03a9\u20ac.cf6";
    {
        std::ofstream file(h.box.root() / "other" / name, std::ios::binary);
        file << "C:\\Zorvan\\zorvan.exe\r\nC:\\Carts\\rally.bin\r\n";
        ASSERT_TRUE(file.good());
    }
    ASSERT_TRUE(h.load({h.box.path("other") + "\\" + std::string(name.begin(), name.end())}));
    EXPECT_EQ(h.text(ElementId::Label2), L"Rally \u03a9\u20ac.cf6");
    EXPECT_EQ(h.text(ElementId::Text2), L"C:\\Carts\\rally.bin");

    Harness refused(Files{{"a.cfq", "A\r\nB\r\n"}});
    EXPECT_FALSE(refused.load({"a.cfq", "missing.bkg"}));
    ASSERT_EQ(refused.messages.size(), 1u);
    EXPECT_NE(refused.messages.front().find(L"missing.bkg does not exist."), std::wstring::npos);
    EXPECT_FALSE(IsWindowVisible(refused.view->window()));
}

TEST_F(Win32ViewTest, TheDestinationTakesADroppedFolder)
{
    Harness h(rally);
    ASSERT_TRUE(h.load());
    for (const auto& [path, taken] : {std::pair{h.box.path("zorvan"), true},
                                      std::pair{h.box.path("download/rally.bkg"), false}}) {
        h.set_text(ElementId::Text1, "before");
        const std::wstring wide_path(path.begin(), path.end());
        const std::size_t bytes = sizeof(DROPFILES) + (wide_path.size() + 2) * sizeof(wchar_t);
        HGLOBAL memory = GlobalAlloc(GHND, bytes);
        auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
        drop->pFiles = sizeof(DROPFILES);
        drop->fWide = TRUE;
        std::copy(wide_path.begin(), wide_path.end(),
                  reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(drop) + sizeof(DROPFILES)));
        GlobalUnlock(memory);
        SendMessageW(h.control(ElementId::Text1), WM_DROPFILES, WPARAM(memory), 0);
        EXPECT_EQ(h.view->text(ElementId::Text1), taken ? path : "before") << path;
    }
}

}  // namespace
}  // namespace cfq::window
