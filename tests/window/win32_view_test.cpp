// The installer window in Win32, driven in-process by messages to its controls.
#include <windows.h>
#include <objbase.h>
#include <oleacc.h>
#include <shellapi.h>
#include <shlobj.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/utf16.h"
#include "support/faulty_file_system.h"
#include "support/strict_windows_file_system.h"
#include "window/harness_win32.h"
#include "window/win32/elevate.h"
#include "window/win32/instance_property.h"
#include "window/win32/single_instance.h"

namespace cfq::window {
namespace {

using test::accessible_name;
using test::Files;
using test::Harness;
using test::rally;

// Drives the installer window, and the programs built beside this test, and checks what the
// screen, the folders and the registry show afterwards. The window tests load a Harness, send
// messages to its controls, let the queue run dry and compare snapshots of the sandbox. A modal
// box blocks the call that opens it, so a timer set beforehand finds the box, records it in a
// global and posts the answer. The process tests start the executables and watch their pipes, exit
// codes and top-level windows. Focus, foreground window and cursor are shared with the whole
// desktop, so other activity there can disturb a run.
const Files installed = {
    {"zorvan/rally.cf6", "C:\\Zorvan\\zorvan.exe\r\nC:\\Carts\\rally.bin\r\nthird\r\n"},
    {"zorvan/rally.bkg", "bkg"},
    {"zorvan/rally.bk6", "bk6"},
};

class Win32ViewTest : public ::testing::Test {
  protected:
    // Runs once, before the first test of the suite, on the thread that makes the windows. A
    // single-threaded apartment is the kind that COM calls of a user interface expect.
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
        // The table is in twips, 1440 to the inch, so at 96 dots per inch a pixel is 1440 / 96 =
        // 15 twips. At another resolution these divisions would give the wrong pixels, which is
        // why the test stops above unless the screen has 96.
        EXPECT_EQ(r.left, e.left / 15) << e.name;
        EXPECT_EQ(r.top, e.top / 15) << e.name;
        EXPECT_EQ(r.right - r.left, e.width / 15) << e.name;
        EXPECT_EQ(r.bottom - r.top, e.height / 15) << e.name;
    }
    EXPECT_FALSE(IsWindowVisible(h.control(ElementId::File1)));
    // The captions as drawn, their access keys underlined rather than shown as "&".
    const auto drawn = [&](ElementId id) { return drawn_text(utf16_to_utf8(h.text(id))); };
    EXPECT_EQ(drawn(ElementId::Label1_1), "Zorvan Location:");
    EXPECT_EQ(drawn(ElementId::Label1_3), "Program Location:");
    EXPECT_EQ(drawn(ElementId::Label1_2), "Cartridge Location:");
    EXPECT_EQ(drawn(ElementId::Command1), "Install");
    EXPECT_EQ(h.text(ElementId::Label2), L"rally.cf6");
}

// Each window's caption names its config file, and a window for another file opens cascaded
// from the one already there, a caption's height lower and further right, not on top of it.
TEST_F(Win32ViewTest, ASecondWindowNamesItsFileAndIsCascadedFromTheFirst)
{
    Harness first(rally);
    ASSERT_TRUE(first.load());
    Harness second(Files{{"other.cfq", "A\r\nB\r\n"}});
    ASSERT_TRUE(second.load());
    Harness third(Files{{"third.cfq", "A\r\nB\r\n"}});
    ASSERT_TRUE(third.load());
    wchar_t caption[128] = {};
    GetWindowTextW(second.view->window(), caption, 128);
    EXPECT_STREQ(caption, L"other.cfq - Zorvan Config File Installer");
    RECT a, b, c;
    GetWindowRect(first.view->window(), &a);
    GetWindowRect(second.view->window(), &b);
    GetWindowRect(third.view->window(), &c);
    // The same step applies across and down. With a caption of 23 pixels and a fixed frame of 3 it
    // is 26, so the third window stands 52 pixels from the first on both axes.
    const int step = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFIXEDFRAME);
    EXPECT_EQ(b.left - a.left, step);
    EXPECT_EQ(b.top - a.top, step);
    EXPECT_EQ(c.left - b.left, step);
    EXPECT_EQ(c.top - b.top, step);
    // The property marks a window as the installer's own; on_screen() further down tells such
    // windows from message boxes by it.
    for (HWND w : {first.view->window(), second.view->window(), third.view->window()})
        EXPECT_NE(GetPropW(w, instance_property), nullptr);
}

TEST_F(Win32ViewTest, WindowIsAFixedCentredDialogWithoutTaskbarButton)
{
    Harness h(rally);
    ASSERT_TRUE(h.load());
    HWND w = h.view->window();
    wchar_t caption[64] = {};
    GetWindowTextW(w, caption, 64);
    EXPECT_STREQ(caption, L"rally.cf6 - Zorvan Config File Installer");
    EXPECT_NE(GetPropW(w, instance_property), nullptr);
    const auto style = GetWindowLongPtrW(w, GWL_STYLE);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));
    EXPECT_NE(SendMessageW(w, WM_GETICON, ICON_BIG, 0), 0);

    // A window with an owner gets no taskbar button unless WS_EX_APPWINDOW asks for one. The owner
    // has to stay hidden, or it would show on the screen and in the taskbar itself.
    HWND owner = GetWindow(w, GW_OWNER);
    ASSERT_NE(owner, nullptr);
    EXPECT_FALSE(IsWindowVisible(owner));
    EXPECT_FALSE(GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_APPWINDOW);

    RECT outer;
    GetWindowRect(w, &outer);
    // Each half is rounded down before the subtraction: 1920 / 2 - 283 / 2 is 960 - 141 = 819,
    // where (1920 - 283) / 2 would be 818. The expected value has to be computed the same way as
    // the window's place.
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
    // Negative because a LOGFONT takes a negative height as that of the characters and a positive
    // one as that of the whole cell. 9.75 * 96 / 72 is exactly 13.
    EXPECT_EQ(font.lfHeight, -13);  // 9.75 points at 96 dots per inch
    EXPECT_GE(font.lfWeight, FW_BOLD);
    EXPECT_TRUE(font.lfItalic);
    // The default limit of a single-line edit control is not above 32767 characters, so a larger
    // answer shows that the limit was raised.
    for (const ElementId field : {ElementId::Text1, ElementId::Text2, ElementId::Text3})
        EXPECT_GT(SendMessageW(h.control(field), EM_GETLIMITTEXT, 0, 0), 32767);
}

TEST_F(Win32ViewTest, EmptyItemsHideTheirFieldsAndCaptions)
{
    // The first line of a config file fills Text3 and the second fills Text2. Here the first is
    // empty, so Text3 goes together with its caption Label1_3, while the second line's pair stays.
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
    // Tab goes down the screen; a hidden field is passed over.
    const struct {
        const char* bytes;
        // The stops as Tab reaches them, starting from Text1. Each list ends with Text1 again, so
        // the way back round is checked too; with an empty first line, Text3 is hidden and the
        // first Tab lands in Text2.
        std::vector<ElementId> tabs;
    } cases[] = {
        {"C:\\run.exe\r\nC:\\cart\r\n",
         {ElementId::Text3, ElementId::Text2, ElementId::Command1, ElementId::Text1}},
        {"\r\nC:\\cart\r\n", {ElementId::Text2, ElementId::Command1, ElementId::Text1}},
        {"C:\\run.exe\r\n\r\n", {ElementId::Text3, ElementId::Command1, ElementId::Text1}},
        {"\r\n\r\n", {ElementId::Command1, ElementId::Text1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        Harness h(Files{{"x.cfq", c.bytes}});
        ASSERT_TRUE(h.load());
        EXPECT_EQ(GetFocus(), h.control(ElementId::Text1));
        // Start and end begin as an impossible selection, 1 to 0, so an EM_GETSEL that wrote
        // nothing could not pass for "selected from the beginning".
        DWORD start = 1;
        DWORD end = 0;
        SendMessageW(h.control(ElementId::Text1), EM_GETSEL, WPARAM(&start), LPARAM(&end));
        EXPECT_EQ(start, 0u);
        EXPECT_EQ(end, DWORD(h.text(ElementId::Text1).size()));
        for (const ElementId next : c.tabs) {
            h.key(GetFocus(), VK_TAB);
            EXPECT_EQ(GetFocus(), h.control(next)) << element(next).name;
        }
    }
}

TEST_F(Win32ViewTest, ALocationTypedAfterOneTabGoesIntoTheProgramField)
{
    Harness h(rally);
    ASSERT_TRUE(h.load());
    h.set_text(ElementId::Text1, h.box.path("zorvan"));
    h.key(GetFocus(), VK_TAB);
    ASSERT_EQ(GetFocus(), h.control(ElementId::Text3));
    // Typed as keys: the dialog manager selected the field's text on the way in.
    for (const char c : std::string("D:\\Sample Rally\\zorvan.exe"))
        PostMessageW(GetFocus(), WM_CHAR, WPARAM(c), 1);
    // The characters were posted, so they have to be handled before Return starts the install, or
    // the field could still hold its old text.
    h.pump();
    h.key(GetFocus(), VK_RETURN);
    EXPECT_TRUE(h.view->ended());
    // The first line holds the typed path and nothing of the old one, which shows that the typing
    // replaced the selection. The second and third lines, untouched, come back as they were.
    EXPECT_EQ(h.box.snapshot(),
              (Files{{"zorvan/rally.cf6",
                      "D:\\Sample Rally\\zorvan.exe\r\nC:\\Carts\\rally.bin\r\nthird\r\n"},
                     {"zorvan/rally.bkg", "bkg"},
                     {"zorvan/rally.bk6", "bk6"}}));
}

// A screen reader announces the window that comes to the front by its name, then the focused
// control: the window's name is its caption, which names the file, and the focus is in the
// Zorvan folder's field.
TEST_F(Win32ViewTest, WhatIsAnnouncedAtStartUpNamesTheFileAndTheFieldToType)
{
    const std::string name = "A rally whose name is too long for the label, cut as drawn.cf6";
    Harness h(Files{{name, "C:\\run.exe\r\nC:\\cart\r\n"}});
    ASSERT_TRUE(h.load());
    HWND w = h.view->window();
    // The focus belongs to a thread, while the foreground is one for the whole desktop, so the
    // window must be shown to hold both.
    EXPECT_EQ(GetForegroundWindow(), w);
    EXPECT_EQ(utf16_to_utf8(accessible_name(w)), name + " - Zorvan Config File Installer");
    EXPECT_EQ(GetFocus(), h.control(ElementId::Text1));
    EXPECT_EQ(utf16_to_utf8(accessible_name(GetFocus())), "Zorvan Location:");
}

TEST_F(Win32ViewTest, TabOrderAndFieldNamesComeFromTheTable)
{
    Harness h(rally);
    ASSERT_TRUE(h.load());
    const auto order = test::table_focus_order();
    ASSERT_FALSE(order.empty());
    HWND at = h.control(order.front());
    // GetNextDlgTabItem works out the next stop without moving the focus. k runs up to
    // order.size() itself: with 4 stops the last step compares with order[4 % 4], the first one,
    // so the circle is checked to close.
    for (std::size_t k = 1; k <= order.size(); ++k) {
        at = GetNextDlgTabItem(h.view->window(), at, FALSE);
        EXPECT_EQ(at, h.control(order[k % order.size()])) << element(order[k % order.size()]).name;
    }
    // The controls are made in reading order, labels too, which is the order a screen reader
    // reads them in.
    std::vector<HWND> made;
    // GW_CHILD and GW_HWNDNEXT follow the stacking order of the children, which for controls that
    // were not restacked is the order they were made in.
    for (HWND child = GetWindow(h.view->window(), GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT))
        made.push_back(child);
    std::vector<HWND> table;
    for (const auto& e : elements)
        table.push_back(h.control(e.id));
    // The two lists are compared whole, so a child window that is not in the table, or a table
    // entry made out of turn, fails as well.
    EXPECT_EQ(made, table);
    for (const auto& e : elements) {
        if (e.kind != ElementKind::text_field)
            continue;
        // Win32 names a field after the label made just before it.
        EXPECT_EQ(GetWindow(h.control(e.id), GW_HWNDPREV), h.control(e.caption)) << e.name;
        // The caption as drawn and spoken: without the "&" of its access key.
        EXPECT_EQ(utf16_to_utf8(accessible_name(h.control(e.id))),
                  drawn_text(element(e.caption).text))
            << e.name;
    }
}

// A file name cut on the screen is spoken whole: the label's text is the whole name, which the
// label only draws cut.
TEST_F(Win32ViewTest, AFileNameCutOnTheScreenIsSpokenWhole)
{
    const std::string name = "A config file whose name is much too long for its label.cf6";
    Harness h(Files{{name, "A\r\nB\r\n"}});
    ASSERT_TRUE(h.load());
    EXPECT_EQ(utf16_to_utf8(accessible_name(h.control(ElementId::Label2))), name);
}

// Alt with a caption's key moves to its field with the field's text selected, as the dialog
// manager does with a label's key; the key of a hidden field does nothing, and no letter is
// ever typed.
TEST_F(Win32ViewTest, AccessKeysMoveToTheirFieldsWithTheTextSelected)
{
    // Three config files: one with both locations, one with the second only and one with neither.
    // Between them the keys of Text3 and Text2 are pressed both with their fields shown and with
    // them hidden.
    for (const char* bytes : {"C:\\run.exe\r\nC:\\cart\r\n", "\r\nC:\\cart\r\n", "\r\n\r\n"}) {
        for (const auto& e : elements) {
            if (e.kind != ElementKind::text_field)
                continue;
            SCOPED_TRACE(std::string(bytes) + " " + std::string(e.name));
            const char key = access_key(element(e.caption).text);
            // Stops at a caption without a letter for its key, before a character that means
            // nothing is posted. The letter is expected in lower case, as WM_SYSCHAR carries it
            // when Shift is up.
            ASSERT_TRUE(key >= 'a' && key <= 'z');
            Harness h(Files{{"x.cfq", bytes}});
            ASSERT_TRUE(h.load());
            // From Text1 as the window starts, its example text selected (from the button for
            // Text1's own key).
            HWND start =
                h.control(e.id == ElementId::Text1 ? ElementId::Command1 : ElementId::Text1);
            // With TRUE, the message takes wParam as the handle of the control to focus. It goes
            // through the dialog manager, which also moves the default button and selects a
            // field's text; a bare SetFocus would leave both as they were.
            SendMessageW(h.view->window(), WM_NEXTDLGCTL, WPARAM(start), TRUE);
            h.pump();
            ASSERT_EQ(GetFocus(), start);
            std::map<ElementId, std::wstring> texts;
            for (const ElementId field : {ElementId::Text1, ElementId::Text3, ElementId::Text2})
                texts[field] = h.text(field);
            const auto press = [&] {
                // The low word of lParam is the repeat count, 1, and bit 29 says that Alt is down.
                // Posted rather than sent, so that the message loop sees it and can hand it to the
                // dialog manager.
                PostMessageW(GetFocus(), WM_SYSCHAR, WPARAM(key), LPARAM(1 | (1 << 29)));
                h.pump();
            };
            press();
            HWND field = h.control(e.id);
            if (IsWindowVisible(field)) {
                EXPECT_EQ(GetFocus(), field);
                DWORD from = 1, to = 0;
                SendMessageW(field, EM_GETSEL, WPARAM(&from), LPARAM(&to));
                EXPECT_EQ(from, 0u);
                EXPECT_EQ(to, DWORD(h.text(e.id).size()));
            } else {
                EXPECT_EQ(GetFocus(), start);
            }
            // Pressed again with the focus already in the field and its text selected, where a
            // letter that slipped through would replace the whole text.
            press();
            for (const auto& [id, text] : texts)
                EXPECT_EQ(h.text(id), text) << element(id).name;
            EXPECT_FALSE(h.view->ended());
        }
    }
    // The file name's label shows an "&" in a name as it is; the captions draw their keys.
    Harness h(rally);
    ASSERT_TRUE(h.load());
    for (const auto& e : elements) {
        if (e.kind == ElementKind::label) {
            // SS_NOPREFIX makes a static control draw "&" as it is. Label2 shows a file name, so
            // "a&b.cf6" has to keep its "&", while the other labels need theirs turned into an
            // underline for the access key.
            EXPECT_EQ((GetWindowLongW(h.control(e.id), GWL_STYLE) & SS_NOPREFIX) != 0,
                      e.id == ElementId::Label2)
                << e.name;
        }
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
            // lParam is put together as the keyboard would make it: a repeat count of 1, the scan
            // code in bits 16 to 23 and bit 29 for Alt held down.
            PostMessageW(GetFocus(), WM_SYSCHAR, 'i', LPARAM(1 | (0x17 << 16) | (1 << 29)));
            h.pump();
        } else {
            const ElementId field = how.ends_with("Text1")   ? ElementId::Text1
                                    : how.ends_with("Text2") ? ElementId::Text2
                                                             : ElementId::Text3;
            // The focus is set first because Return is handled for the control that has it; each
            // field has to pass it on to the default button.
            SetFocus(h.control(field));
            h.key(h.control(field), VK_RETURN);
        }
        EXPECT_TRUE(h.view->ended());
        EXPECT_EQ(h.quits, 1);
        EXPECT_FALSE(IsWindowVisible(h.view->window()));
        EXPECT_TRUE(h.messages.empty());
        // The expected files stand under zorvan/ alone, so a download left behind in its own
        // folder would fail here: the install moves the files.
        EXPECT_EQ(h.box.snapshot(), installed);
        // The field was given path("zorvan") and now reads folder("zorvan"), the same folder with
        // its closing separator. An install writes the completed form of the destination back into
        // the field.
        EXPECT_EQ(h.view->text(ElementId::Text1), h.box.folder("zorvan"));
    }
}

TEST_F(Win32ViewTest, EscapeAndTheCloseBoxWriteNothing)
{
    for (const bool escape : {true, false}) {
        Harness h(rally);
        ASSERT_TRUE(h.load());
        // A destination that would work is typed first, so that an install started by mistake
        // would show up as a changed snapshot.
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
    // Return is pressed from another field than the destination, so that the focus found in Text1
    // afterwards must have been moved there by the refusal.
    SetFocus(h.control(ElementId::Text2));
    h.key(h.control(ElementId::Text2), VK_RETURN);
    ASSERT_EQ(h.messages.size(), 1u);
    EXPECT_NE(h.messages[0].find(L"does not exist"), std::wstring::npos);
    // The closing separator is added before the folder is looked for, so even a refused
    // destination is shown in its completed form.
    EXPECT_EQ(h.view->text(ElementId::Text1), h.box.folder("no such folder"));
    // Typing next replaces what was refused.
    EXPECT_EQ(GetFocus(), h.control(ElementId::Text1));
    DWORD start = 1;
    DWORD end = 0;
    SendMessageW(h.control(ElementId::Text1), EM_GETSEL, WPARAM(&start), LPARAM(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, DWORD(h.text(ElementId::Text1).size()));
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
            // One character more than the text, as CF_UNICODETEXT has no length of its own and is
            // read up to its terminating null.
            const std::size_t bytes = (wcslen(c.pasted) + 1) * sizeof(wchar_t);
            HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
            std::memcpy(GlobalLock(memory), c.pasted, bytes);
            GlobalUnlock(memory);
            // From here on the system owns the memory, so it is neither freed nor touched again.
            // The block had to be movable and unlocked to be handed over.
            SetClipboardData(CF_UNICODETEXT, memory);
            CloseClipboard();
            // Emptied before the paste, so that what the field holds afterwards comes from the
            // clipboard alone.
            SetWindowTextW(h.control(field), L"");
            SendMessageW(h.control(field), WM_PASTE, 0, 0);
            EXPECT_EQ(h.text(field), c.kept) << int(field);
        }
    }
}

TEST_F(Win32ViewTest, ALocationTheCodePageCannotHoldIsRefusedByName)
{
    // The d is written as \x64 because a plain d right after \xb3 would be read as one more hex
    // digit of that escape.
    const std::string lodz = "C:\\\xc5\x81\xc3\xb3\x64\xc5\xba";  // "Łódź": no "Lodz" in 1252
    Harness h(Files{{"x.cfq", "C:\\run.exe\r\nC:\\a.bin\r\n"}});
    // Chosen before load(), which turns the bytes of the file into the texts of the fields.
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
    // The refused text stays as it was typed, with the letters the code page lacks, so that it can
    // be corrected and does not have to be typed again.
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
    // In code page 1250 the letters Ł, ó and ź are the single bytes 0xA3, 0xF3 and 0x9F, so the
    // seven UTF-8 bytes of the name become four. The program line was not edited and stays the
    // same.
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
    // Text3 was not edited, so its line is written from the bytes that were read, the lone 0x81
    // included. Going by the text shown in the field would lose that byte. Only the second line,
    // which was edited, is encoded anew.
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

    // 0xE4 opens a three-byte sequence in UTF-8, but the g after it cannot continue one, so this
    // file is not UTF-8. Its ä still shows as ä in the field, and the edited line is written with
    // the single byte 0xE4 again.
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
    // Both quotes go before the folder is looked for and completed, so the field ends with the
    // same text as for a path typed without them.
    h.set_text(ElementId::Text1, "\"" + h.box.path("zorvan") + "\"");
    h.key(h.control(ElementId::Text1), VK_RETURN);
    EXPECT_TRUE(h.messages.empty());
    EXPECT_EQ(h.box.snapshot(), installed);
    EXPECT_EQ(h.view->text(ElementId::Text1), h.box.folder("zorvan"));
}

// What answer_box() sees of a message box while the call that opened it is still blocked. cancel
// stands for a Cancel or a No button, so false means that the box leaves nothing to choose.
struct SeenBox {
    std::wstring caption;
    std::wstring text;
    bool ok = false;
    bool cancel = false;
    HICON icon = nullptr;
};

// The icon a message box shows: that of its one icon control.
HICON icon_of(HWND box)
{
    HICON icon = nullptr;
    EnumChildWindows(
        box,
        [](HWND child, LPARAM found) -> BOOL {
            if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON)
                return TRUE;
            *reinterpret_cast<HICON*>(found) =
                reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
            // FALSE ends the enumeration at the first icon control. Where none is found, the null
            // that icon began with is returned.
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&icon));
    return icon;
}
// A global, because a timer procedure gets no pointer of the caller's. It has to be reset before
// the timer is set, or the values of an earlier box could pass for those of the new one.
SeenBox seen_box;

// Enumeration callback that stores the first visible dialog through found and stops there; the
// handle stays null when there is none. "#32770" is the class of the system's dialogs, message
// boxes and task dialogs alike. The installer's own window has that class too, so a caller whose
// installer window is visible must pass over it first.
BOOL CALLBACK find_box(HWND window, LPARAM found)
{
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    if (std::wstring(name) != L"#32770" || !IsWindowVisible(window))
        return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

// Timer procedure, run by the message loop of the box itself. While no box is up yet it returns
// and is called again at the next tick. Once it finds the box it stops the timer before anything
// else, so that the box is answered once, then records what it shows and closes it with OK.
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
    // The text of a message box is a static control with the id -1, which is 0xFFFF as a 16-bit
    // id.
    GetDlgItemTextW(box, 0xFFFF, text, 512);
    seen_box.text = text;
    seen_box.ok = GetDlgItem(box, IDOK) != nullptr;
    seen_box.cancel = GetDlgItem(box, IDCANCEL) != nullptr || GetDlgItem(box, IDNO) != nullptr;
    seen_box.icon = icon_of(box);
    // Posted, not sent, so that this procedure has returned to the box's loop before the box is
    // taken down.
    PostMessageW(box, WM_COMMAND, IDOK, 0);
}

TEST_F(Win32ViewTest, AFailedStartUpShowsARealMessageBoxAndNeverTheWindow)
{
    Harness h(Files{{"notes.txt", "A\r\nB\r\n"}}, true);
    seen_box = {};
    // Set before load(), which does not return until the box is answered. With no window given,
    // the timer belongs to the thread, and the loop of the box dispatches it.
    SetTimer(nullptr, 0, 20, answer_box);
    EXPECT_FALSE(h.load());
    EXPECT_EQ(seen_box.caption, L"CFQ Installer");
    EXPECT_NE(seen_box.text.find(L"No config file (*.cfq, *.cf5, *.cf6) was found in "),
              std::wstring::npos);
    EXPECT_TRUE(seen_box.ok);
    EXPECT_FALSE(seen_box.cancel);
    // A failure, so the error icon (the system's shared one, as message boxes load it).
    EXPECT_EQ(seen_box.icon, LoadIconW(nullptr, IDI_ERROR));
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
        // A path made from char8_t text is read as UTF-8 whatever the system code page is, so the
        // name reaches the disk with both of its unusual characters.
        std::ofstream file(h.box.root() / "other" / name, std::ios::binary);
        file << "C:\\Zorvan\\zorvan.exe\r\nC:\\Carts\\rally.bin\r\n";
        ASSERT_TRUE(file.good());
    }
    ASSERT_TRUE(h.load({h.box.path("other") + "\\" + std::string(name.begin(), name.end())}));
    EXPECT_EQ(h.text(ElementId::Label2), L"Rally \u03a9\u20ac.cf6");
    EXPECT_EQ(h.text(ElementId::Text2), L"C:\\Carts\\rally.bin");

    Harness refused(Files{{"a.cfq", "A\r\nB\r\n"}});
    // a.cfq is there and would do by itself, but one argument that does not exist refuses the
    // whole start, and the message names that argument.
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
        test::drop_folder(h, path);
        // A dropped folder is put in as it is, without the closing separator that an install adds
        // later. A dropped file leaves the field as it was.
        EXPECT_EQ(h.view->text(ElementId::Text1), taken ? path : "before") << path;
    }
}

// Re-lays the window out as a move to a monitor of that DPI does.
void change_dpi(Harness& h, UINT dpi)
{
    RECT suggested;
    GetWindowRect(h.view->window(), &suggested);
    // The system sends this message with the new DPI for both axes in wParam and a proposed window
    // rectangle in lParam. The window's present rectangle is passed as the proposal, so the window
    // keeps its place.
    SendMessageW(h.view->window(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                 reinterpret_cast<LPARAM>(&suggested));
    h.pump();
}

// Copies the description of the font that a control draws with. The handle stays with the window
// that made it, so it is not deleted here. A control that was given no font leaves the description
// zeroed, which fails the checks on face name and height.
LOGFONTW font_of(HWND control)
{
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font,
               &font);
    return font;
}

TEST_F(Win32ViewTest, EveryLabelsTextFitsItsLabelInTheDialogFontAtEachDpi)
{
    Harness h(rally);
    ASSERT_TRUE(h.load());
    for (const UINT dpi : {96u, 144u, 192u}) {
        SCOPED_TRACE(dpi);
        change_dpi(h, dpi);
        for (const auto& e : elements) {
            if (e.kind == ElementKind::picture || e.kind == ElementKind::file_list)
                continue;
            SCOPED_TRACE(e.name);
            const LOGFONTW font = font_of(h.control(e.id));
            if (e.font == nullptr) {
                EXPECT_STREQ(font.lfFaceName, L"MS Shell Dlg 2");
                // MulDiv rounds to the nearest whole number: 8 points are 10.67, so 11 pixels, at
                // 96 dots per inch, exactly 16 at 144, and 21.33, so 21, at 192.
                EXPECT_EQ(font.lfHeight, -MulDiv(8, int(dpi), 72));
            } else {
                EXPECT_STREQ(font.lfFaceName, L"Arial");
                // The size is 9.75 points, written in hundredths so that it stays whole: 975 * 96
                // / 7200 is 13, and at 144 the result 19.5 is rounded to 20.
                EXPECT_EQ(font.lfHeight, -MulDiv(975, int(dpi), 7200));
                EXPECT_GE(font.lfWeight, FW_BOLD);
                EXPECT_TRUE(font.lfItalic);
            }
            if (e.kind != ElementKind::label)
                continue;
            RECT client;
            GetClientRect(h.control(e.id), &client);
            EXPECT_EQ(client.bottom, twips_to_pixels(e.height, int(dpi)));
            HDC dc = GetDC(h.control(e.id));
            // A new device context starts with the system font. Without the label's own font
            // selected, the measurements below would be for the wrong text size.
            const HGDIOBJ before = SelectObject(
                dc, reinterpret_cast<HFONT>(SendMessageW(h.control(e.id), WM_GETFONT, 0, 0)));
            const std::wstring text = h.text(e.id);
            SIZE extent{};
            GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &extent);
            TEXTMETRICW metrics{};
            GetTextMetricsW(dc, &metrics);
            SelectObject(dc, before);
            ReleaseDC(h.control(e.id), dc);
            EXPECT_LE(extent.cy, client.bottom) << "leading " << metrics.tmExternalLeading;
            EXPECT_LE(extent.cx, client.right);
        }
    }
}

// The user's text size ("Make text bigger") for a test, put back after it.
class TextScale {
  public:
    // Opens the key, making it where it is not there, and reads the user's value before writing
    // the test's. had_ keeps whether there was a value at all, as a default of 100 could not be
    // told from a 100 that the user had set.
    explicit TextScale(DWORD percent)
    {
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Accessibility", 0, nullptr, 0,
                        KEY_READ | KEY_WRITE, nullptr, &key_, nullptr);
        DWORD size = sizeof before_;
        had_ = RegQueryValueExW(key_, L"TextScaleFactor", nullptr, nullptr,
                                reinterpret_cast<BYTE*>(&before_), &size) == ERROR_SUCCESS;
        set(percent);
    }
    // Leaves the registry as it was found: the old value is written back, or the value is deleted
    // where there was none. As a destructor it also runs when an ASSERT leaves the test early.
    ~TextScale()
    {
        if (had_)
            set(before_);
        else
            RegDeleteValueW(key_, L"TextScaleFactor");
        RegCloseKey(key_);
    }
    // A copy would put the old value back a second time and close the same key handle twice.
    TextScale(const TextScale&) = delete;
    TextScale& operator=(const TextScale&) = delete;

  private:
    void set(DWORD percent)
    {
        RegSetValueExW(key_, L"TextScaleFactor", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&percent), sizeof percent);
    }
    HKEY key_ = nullptr;
    DWORD before_ = 100;
    bool had_ = false;
};

// Text at twice its size, as the user sets it while the window is open and at two DPIs: the
// fonts and the whole dialog grow, and no text is cut or runs into a field.
TEST_F(Win32ViewTest, NoTextIsCutAtTwiceTheTextSize)
{
    Harness h(rally);
    ASSERT_TRUE(h.load());
    RECT normal;
    GetClientRect(h.view->window(), &normal);
    {
        TextScale twice(200);
        // A write to the registry tells the window nothing. This message, with the name of the
        // changed setting in lParam, is what makes it read the text size again.
        SendMessageW(h.view->window(), WM_SETTINGCHANGE, 0,
                     reinterpret_cast<LPARAM>(L"Accessibility"));
        h.pump();
        for (const UINT dpi : {96u, 144u}) {
            SCOPED_TRACE(dpi);
            change_dpi(h, dpi);
            RECT client;
            GetClientRect(h.view->window(), &client);
            // The dialog has to grow to at least one and a half times its usual size at that DPI.
            // For a width of 276 at 144 dots per inch that is 276 * 144 / 96 = 414, and 414 * 3 /
            // 2 = 621 pixels.
            EXPECT_GE(client.right, MulDiv(normal.right, int(dpi), 96) * 3 / 2);
            EXPECT_GE(client.bottom, MulDiv(normal.bottom, int(dpi), 96) * 3 / 2);
            std::vector<RECT> fields;
            for (const ElementId id :
                 {ElementId::Text1, ElementId::Text3, ElementId::Text2, ElementId::Command1})
                fields.push_back(h.client_rect(id));
            for (const auto& e : elements) {
                if (e.kind == ElementKind::picture || e.kind == ElementKind::file_list)
                    continue;
                SCOPED_TRACE(e.name);
                const LOGFONTW font = font_of(h.control(e.id));
                // Twice 9.75 and twice 8 points, in hundredths. At 96 dots per inch that gives 26
                // pixels for the file name and 21 for the rest, at 144 it gives 39 and 32.
                EXPECT_EQ(font.lfHeight, -MulDiv(e.font ? 1950 : 1600, int(dpi), 7200));
                HDC dc = GetDC(h.control(e.id));
                const HGDIOBJ before = SelectObject(
                    dc, reinterpret_cast<HFONT>(SendMessageW(h.control(e.id), WM_GETFONT, 0, 0)));
                // Measured as drawn, without the "&" of the access key, which takes no room on the
                // screen and would make the text seem wider.
                const std::string drawn = drawn_text(utf16_to_utf8(h.text(e.id)));
                const std::wstring text = utf8_to_utf16(drawn);
                SIZE extent{};
                GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &extent);
                SelectObject(dc, before);
                ReleaseDC(h.control(e.id), dc);
                const RECT r = h.client_rect(e.id);
                EXPECT_LE(r.right, client.right);
                EXPECT_LE(r.bottom, client.bottom);
                if (e.kind == ElementKind::label) {
                    EXPECT_LE(extent.cy, r.bottom - r.top);
                    EXPECT_LE(extent.cx, r.right - r.left);
                    // The part of the label that its text covers, counted from the label's top
                    // left corner. A label may be wider than its text, so it is this part, and not
                    // the whole label, that must stay clear of the fields.
                    const RECT text_rect{r.left, r.top, r.left + extent.cx, r.top + extent.cy};
                    for (const RECT& field : fields) {
                        RECT overlap;
                        EXPECT_FALSE(IntersectRect(&overlap, &text_rect, &field));
                    }
                } else {
                    // A field or button has to be at least 4 pixels taller than its text and
                    // strictly wider than it, where a label may fit its text exactly.
                    EXPECT_LE(extent.cy + 4, r.bottom - r.top);
                    EXPECT_LT(extent.cx, r.right - r.left);
                }
            }
        }
        // The usual size was measured before any change of DPI, so the window goes back to 96
        // before the two sizes are compared at the end. The text size is put back right after
        // this, when twice leaves its scope.
        change_dpi(h, 96);
    }
    // Back at the user's own size, the table's.
    SendMessageW(h.view->window(), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Accessibility"));
    h.pump();
    RECT back;
    GetClientRect(h.view->window(), &back);
    EXPECT_EQ(back.right, normal.right);
    EXPECT_EQ(back.bottom, normal.bottom);
}

TEST_F(Win32ViewTest, IconsAreLoadedAtTheSizeTheyAreShownAtForEachDpi)
{
    Harness h(rally);
    ASSERT_TRUE(h.load());
    // Gives the width in pixels of the bitmap an icon really holds, or 0 where there is no icon.
    // An icon that was merely stretched on the screen still tells its loaded size here. The 0 is a
    // long, as both returns of the lambda must have the type of bmWidth.
    const auto side = [](HICON icon) {
        ICONINFO info{};
        if (icon == nullptr || !GetIconInfo(icon, &info))
            return 0L;
        BITMAP bitmap{};
        // An icon in black and white has no colour bitmap; its mask has the same width. Both
        // bitmaps are copies that GetIconInfo made for the caller, hence the two deletions after
        // this.
        GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        return bitmap.bmWidth;
    };
    using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);
    // Looked up by name, so that this program starts even where user32 does not export it; the
    // assertion below then says so. The cast goes through void* because the two function types
    // have nothing in common.
    const auto metric = reinterpret_cast<GetSystemMetricsForDpiFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetSystemMetricsForDpi")));
    ASSERT_NE(metric, nullptr);
    for (const UINT dpi : {96u, 144u, 192u}) {
        SCOPED_TRACE(dpi);
        change_dpi(h, dpi);
        HWND w = h.view->window();
        EXPECT_EQ(side(reinterpret_cast<HICON>(SendMessageW(w, WM_GETICON, ICON_BIG, 0))),
                  metric(SM_CXICON, dpi));
        EXPECT_EQ(side(reinterpret_cast<HICON>(SendMessageW(w, WM_GETICON, ICON_SMALL, 0))),
                  metric(SM_CXSMICON, dpi));
        // The picture is 480 twips wide in the table, which is 32 pixels at 96 dots per inch, 48
        // at 144 and 64 at 192.
        EXPECT_EQ(side(reinterpret_cast<HICON>(
                      SendMessageW(h.control(ElementId::Image1), STM_GETICON, 0, 0))),
                  twips_to_pixels(480, int(dpi)));
    }
}

// Checks, as each control is given its new font, that the one it had is still alive: a control
// repaints with the font it holds until the new one is set.
LRESULT CALLBACK watch_font(HWND control, UINT message, WPARAM w, LPARAM l, UINT_PTR,
                            DWORD_PTR dead_fonts)
{
    if (message == WM_SETFONT) {
        // Asked before the message is passed on, while the control still holds its old font.
        // DefSubclassProc puts the question straight to the procedure below this one.
        const auto held = reinterpret_cast<HGDIOBJ>(DefSubclassProc(control, WM_GETFONT, 0, 0));
        // GetObjectType gives 0 for a handle that was deleted already. A relayout has to set the
        // new fonts first and delete the old ones after that, or the control is counted here.
        if (held != nullptr && GetObjectType(held) != OBJ_FONT)
            ++*reinterpret_cast<int*>(dead_fonts);
    }
    return DefSubclassProc(control, message, w, l);
}

TEST_F(Win32ViewTest, ARelayoutDeletesNoFontAControlStillUses)
{
    Harness h(rally);
    ASSERT_TRUE(h.load());
    int dead_fonts = 0;
    for (const auto& e : elements)
        SetWindowSubclass(h.control(e.id), watch_font, 7, reinterpret_cast<DWORD_PTR>(&dead_fonts));
    // Two changes, so that the fonts made by the first relayout are themselves replaced by the
    // second.
    for (const UINT dpi : {144u, 96u})
        change_dpi(h, dpi);
    // The procedure writes through a pointer to dead_fonts, which goes out of scope before the
    // harness and its controls do, so it is taken off while both are still there.
    for (const auto& e : elements)
        RemoveWindowSubclass(h.control(e.id), watch_font, 7);
    EXPECT_EQ(dead_fonts, 0);
    // The count above covers the moment of the change. This looks at what is left afterwards: the
    // font that each control now holds must be a live one.
    for (const auto& e : elements) {
        if (e.kind != ElementKind::picture) {
            EXPECT_EQ(GetObjectType(reinterpret_cast<HGDIOBJ>(
                          SendMessageW(h.control(e.id), WM_GETFONT, 0, 0))),
                      DWORD(OBJ_FONT))
                << e.name;
        }
    }
}

// What a label shows, drawn into a bitmap of its size.
std::vector<DWORD> drawn(HWND label)
{
    RECT r;
    GetClientRect(label, &r);
    HDC screen = GetDC(label);
    HDC dc = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    // The negative height makes the bitmap run from the top down. At 32 bits a pixel is one DWORD
    // and the rows need no padding, so the whole image is width times height DWORDs in one piece.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), r.right, -r.bottom, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ before = SelectObject(dc, bitmap);
    // Asks the label to draw itself, background included, into the given context. Whatever covers
    // the window on the screen therefore has no part in the result.
    SendMessageW(label, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
    // GDI may hold drawing calls back in a batch. They have to be carried out before the bits are
    // read directly from memory.
    GdiFlush();
    const auto* pixels = static_cast<const DWORD*>(bits);
    // Copied out while the bitmap is alive, as its pixels are freed together with it.
    std::vector<DWORD> result(pixels, pixels + std::size_t(r.right) * std::size_t(r.bottom));
    SelectObject(dc, before);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(label, screen);
    return result;
}

TEST_F(Win32ViewTest, AFileNameTooLongForItsLabelEndsInAnEllipsis)
{
    const std::string long_name = std::string(60, 'W') + ".cf6";
    Harness h(Files{{long_name, "A\r\nB\r\n"}});
    ASSERT_TRUE(h.load());
    HWND label = h.control(ElementId::Label2);
    EXPECT_EQ(h.view->text(ElementId::Label2), long_name);

    // The name cut to fit with an ellipsis, as the system cuts text.
    std::wstring cut(long_name.begin(), long_name.end());
    // With DT_MODIFYSTRING, DrawTextW writes the cut text back into the buffer and may add up to
    // four characters to it, so the buffer is made longer than the name.
    cut.resize(cut.size() + 8, L'\0');
    RECT r;
    GetClientRect(label, &r);
    HDC dc = GetDC(label);
    const HGDIOBJ before =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
    // DT_CALCRECT keeps the call from drawing. What is wanted is the shortened text that
    // DT_MODIFYSTRING leaves in the buffer, measured in the label's own font.
    DrawTextW(dc, cut.data(), int(long_name.size()), &r,
              DT_SINGLELINE | DT_END_ELLIPSIS | DT_MODIFYSTRING | DT_NOPREFIX | DT_CALCRECT);
    SelectObject(dc, before);
    ReleaseDC(label, dc);
    // The text now ends at the null that DrawTextW wrote, so what remains of the longer buffer
    // after it is dropped.
    cut.resize(wcslen(cut.c_str()));
    ASSERT_LT(cut.size(), long_name.size()) << "the name is not too long for the label";

    // Pictures are compared, not texts. The label is drawn with the whole name, then given the
    // shortened one and drawn again; equal pixels mean that it had cut the name at the same place
    // by itself.
    const auto whole = drawn(label);
    SetWindowTextW(label, cut.c_str());
    EXPECT_TRUE(whole == drawn(label)) << "the label does not show the name cut with an ellipsis";
}

// The text of Label2's tool tip, "" where it has none.
std::wstring name_tip_text(test::Harness& h)
{
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // The tip control finds a tool by its window and id together, and the id used here is the
    // label's handle. The buffer starts out zeroed, so a tool without text is read as an empty
    // one.
    tool.hwnd = h.view->window();
    tool.uId = reinterpret_cast<UINT_PTR>(h.control(ElementId::Label2));
    wchar_t text[512] = {};
    tool.lpszText = text;
    SendMessageW(h.view->name_tip(), TTM_GETTEXTW, 512, reinterpret_cast<LPARAM>(&tool));
    return text;
}

TEST_F(Win32ViewTest, AFileNameTooLongForItsLabelShowsWholeAsAToolTip)
{
    const std::string long_name = std::string(60, 'W') + ".cf6";
    for (const std::string& name : {std::string("rally.cf6"), long_name}) {
        SCOPED_TRACE(name);
        Harness h(Files{{name, "A\r\nB\r\n"}});
        ASSERT_TRUE(h.load());
        ASSERT_NE(h.view->name_tip(), nullptr);
        // The tip has a text for the name that the label cuts. For one that fits it would only
        // repeat what is on the screen, so it stays empty.
        EXPECT_EQ(name_tip_text(h), name == long_name ? utf8_to_utf16(name) : L"");
        if (name != long_name)
            continue;
        // The mouse resting on the name brings the tip up, as the system shows tool tips.
        HWND label = h.control(ElementId::Label2);
        RECT r;
        GetWindowRect(label, &r);
        bool shown = false;
        // Waits up to 200 times 50 ms, 10 seconds. Every 20th round sets the cursor again, one
        // pixel to the side in turn (0 at round 0, 1 at round 20, 0 at round 40), because setting
        // it where it already is would not count as a move.
        for (int tries = 0; tries < 200 && !shown; ++tries) {
            // Put there again now and then: under load the first move can reach the screen
            // before the window does, and the tip waits for a move over the label.
            if (tries % 20 == 0)
                SetCursorPos((r.left + r.right) / 2 + tries / 20 % 2, (r.top + r.bottom) / 2);
            h.pump();
            Sleep(50);
            shown = IsWindowVisible(h.view->name_tip()) != FALSE;
        }
        EXPECT_TRUE(shown);
        // Moves the cursor away, so that it does not rest on the windows that later tests open in
        // the same place.
        SetCursorPos(0, 0);
    }
}

TEST_F(Win32ViewTest, AFolderThatMayNotBeWrittenOffersToInstallAsAdministrator)
{
    const struct {
        const char* title;
        bool accept;
        std::optional<Elevation> elevation;  // nullopt: no elevation where the program runs
        bool ends;
        const wchar_t* then_says;  // a second message, or nullptr
        bool as_administrator = false;
    } cases[] = {
        {"started", true, Elevation::started, true, nullptr},
        {"declined at the system's prompt", true, Elevation::declined, false, nullptr},
        {"could not be started", true, Elevation::failed, false, L"could not be started"},
        {"not wanted", false, Elevation::started, false, nullptr},
        {"no elevation", true, std::nullopt, false, L"or have its owner install it"},
        {"the run as administrator", true, std::nullopt, false,
         L"Windows does not let even an administrator write there: choose another folder.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        Harness h(rally);
        // Wraps the real file system and refuses writes in the protected folder, so that a refusal
        // can be had without changing any permissions on the disk.
        test::StrictWindowsFileSystem strict(native_file_system());
        strict.protect_folder(h.box.folder("zorvan"));
        // A second form on the harness's view, over the strict file system. It is this one that is
        // loaded below, not the harness's own, so the view's events go to it.
        Form form(*h.view, strict);
        form.as_administrator = c.as_administrator;
        std::vector<std::wstring> questions;
        h.view->show_elevation_offer = [&](const std::wstring& text) {
            questions.push_back(text);
            return c.accept;
        };
        std::vector<CarryOver> carried;
        // Without a value the callback stays unset. The form then has no elevation to offer, and
        // says in a plain message what it would otherwise ask.
        if (c.elevation)
            form.elevate = [&](const CarryOver& typed) {
                carried.push_back(typed);
                return *c.elevation;
            };
        ASSERT_TRUE(form.load());
        h.pump();
        const auto before = h.box.snapshot();
        h.set_text(ElementId::Text1, h.box.path("zorvan"));
        h.set_text(ElementId::Text3, "C:\\Zorvan\\zorvan.exe\\");
        h.key(h.control(ElementId::Text1), VK_RETURN);

        EXPECT_EQ(h.box.snapshot(), before);
        const std::wstring folder = utf8_to_utf16(h.box.folder("zorvan"));
        // The refusal is told in one place or the other: in the question where elevation can be
        // offered, in a message where it cannot.
        const auto& said = c.elevation ? questions : h.messages;
        ASSERT_FALSE(said.empty());
        EXPECT_NE(said[0].find(L"may not create files in the folder \"" + folder + L"\""),
                  std::wstring::npos)
            << said[0];
        if (c.elevation) {
            ASSERT_EQ(carried.size(), c.accept ? 1u : 0u);
            if (c.accept) {
                // The texts are carried as they were typed: the destination still without its
                // closing separator, the program location with the backslash at its end. Only the
                // message shows the completed folder.
                EXPECT_EQ(carried[0],
                          (CarryOver{h.box.path("download"), "rally.cf6", h.box.path("zorvan"),
                                     "C:\\Zorvan\\zorvan.exe\\", "C:\\Carts\\rally.bin"}));
            }
        } else {
            EXPECT_TRUE(questions.empty());
        }
        if (c.then_says) {
            ASSERT_EQ(h.messages.size(), 1u);
            EXPECT_NE(h.messages[0].find(c.then_says), std::wstring::npos) << h.messages[0];
        } else if (c.elevation) {
            EXPECT_TRUE(h.messages.empty());
        }
        EXPECT_EQ(h.view->ended(), c.ends);
        if (!c.ends) {
            EXPECT_TRUE(IsWindowVisible(h.view->window()));
            // After any outcome that keeps the window, the focus is back in the destination, where
            // another folder can be typed.
            EXPECT_EQ(GetFocus(), h.control(ElementId::Text1));
        }
    }
}

// What the offer to install as administrator showed, seen from inside its modal loop.
struct SeenOffer {
    HWND window = nullptr;  // the installer's own, captioned as the offer is
    std::wstring caption;
    std::wstring text;  // every static text in it
    std::wstring elevate_button;
    bool cancel = false;
    bool cancel_is_default = false;
    bool shield = false;  // the shield was asked for on the button that installs
    // The button that answer_offer() will click: the one that installs or the one that cancels,
    // depending on press.
    HWND button = nullptr;
    bool press = false;  // which button the test presses
};
// Filled by a hook and a timer procedure, neither of which gets a pointer of the test's. The test
// resets it, then sets window and press, before it opens the offer.
SeenOffer seen_offer;
HHOOK offer_hook = nullptr;

// Sees each message sent to a window of this thread before the window gets it. A button can be
// told to show the shield but not asked whether it does, so the request is noted as it goes by.
// The dialog sends it while it is being built, so the hook has to be in place before the offer
// opens.
LRESULT CALLBACK watch_shield(int code, WPARAM w, LPARAM l)
{
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(l);
    if (code == HC_ACTION && sent->message == BCM_SETSHIELD && sent->lParam != 0) {
        wchar_t text[128] = {};
        GetWindowTextW(sent->hwnd, text, 128);
        if (std::wstring(text) == L"Install as administrator")
            seen_offer.shield = true;
    }
    return CallNextHookEx(offer_hook, code, w, l);
}

// Works as answer_box() does, for the offer. It waits tick by tick until a dialog besides the
// installer's own is up, records the caption, the default button and the texts, and then presses
// the button that the test chose.
void CALLBACK answer_offer(HWND, UINT, UINT_PTR timer, DWORD)
{
    HWND dialog = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM found) -> BOOL {
            // The installer's window is a visible dialog of the same class and would be taken for
            // the offer. Answering TRUE for it makes the enumeration go on.
            return window == seen_offer.window || find_box(window, found);
        },
        LPARAM(&dialog));
    if (dialog == nullptr)
        return;  // not yet the offer
    KillTimer(nullptr, timer);
    wchar_t caption[128] = {};
    GetWindowTextW(dialog, caption, 128);
    seen_offer.caption = caption;
    // The answer has two halves: DC_HASDEFID in the high word when there is a default button, and
    // that button's id in the low word. The id means nothing without the flag.
    const LRESULT default_id = SendMessageW(dialog, DM_GETDEFID, 0, 0);
    seen_offer.cancel_is_default =
        HIWORD(default_id) == DC_HASDEFID && LOWORD(default_id) == IDCANCEL;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM) -> BOOL {
            wchar_t name[32] = {};
            GetClassNameW(child, name, 32);
            // Room for the text and the null that GetWindowTextW writes after it; the next line
            // cuts the string back to the characters that were really copied.
            std::wstring text(size_t(GetWindowTextLengthW(child)) + 1, L'\0');
            text.resize(size_t(GetWindowTextW(child, text.data(), int(text.size()))));
            if (std::wstring(name) == L"Button" && text == L"Install as administrator") {
                seen_offer.elevate_button = text;
                // Noted whatever the test chose. When it is to cancel, a Cancel button found after
                // this one takes its place.
                seen_offer.button = child;
            } else if (std::wstring(name) == L"Button" && text == L"&Cancel") {
                seen_offer.cancel = true;
                if (!seen_offer.press)
                    seen_offer.button = child;
            } else {
                seen_offer.text += text + L"\n";
            }
            return TRUE;
        },
        0);
    // Where neither button was found the dialog is cancelled all the same. Otherwise its loop
    // would never end, and the test would hang where it should fail.
    if (seen_offer.button != nullptr)
        PostMessageW(seen_offer.button, BM_CLICK, 0, 0);
    else
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
}

// The whole text of a window of any length: the buffer has one place more for the terminating null
// and is then cut to the count copied. A window without text gives an empty string.
std::wstring text_of(HWND window)
{
    std::wstring text(size_t(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(size_t(GetWindowTextW(window, text.data(), int(text.size()))));
    return text;
}

TEST_F(Win32ViewTest, TheOfferToInstallAsAdministratorIsATaskDialogWithTheShield)
{
    for (const bool press : {true, false}) {
        SCOPED_TRACE(press ? "installs" : "cancelled");
        Harness h(rally);
        test::StrictWindowsFileSystem strict(native_file_system());
        strict.protect_folder(h.box.folder("zorvan"));
        Form form(*h.view, strict);
        int elevations = 0;
        form.elevate = [&](const CarryOver&) {
            ++elevations;
            return Elevation::started;
        };
        ASSERT_TRUE(form.load());
        h.pump();
        h.set_text(ElementId::Text1, h.box.path("zorvan"));
        seen_offer = {};
        seen_offer.window = h.view->window();
        seen_offer.press = press;
        // Limited to this thread and in place before the key that opens the offer. The key's call
        // returns after the offer was answered, so the hook covers the whole life of the dialog
        // and is taken off right after it.
        offer_hook = SetWindowsHookExW(WH_CALLWNDPROC, watch_shield, nullptr, GetCurrentThreadId());
        SetTimer(nullptr, 0, 20, answer_offer);
        h.key(h.control(ElementId::Text1), VK_RETURN);
        UnhookWindowsHookEx(offer_hook);

        // Captioned as the window it is asked for, which names the file.
        EXPECT_EQ(seen_offer.caption, text_of(h.view->window()));
        EXPECT_TRUE(seen_offer.caption.starts_with(L"rally.cf6"))
            << utf16_to_utf8(seen_offer.caption);
        EXPECT_EQ(seen_offer.elevate_button, L"Install as administrator");
        EXPECT_TRUE(seen_offer.cancel);
        EXPECT_TRUE(seen_offer.cancel_is_default);
        EXPECT_TRUE(seen_offer.shield);
        EXPECT_NE(seen_offer.text.find(L"may not create files in the folder"), std::wstring::npos)
            << seen_offer.text;
        EXPECT_TRUE(h.messages.empty());
        EXPECT_EQ(elevations, press ? 1 : 0);
        EXPECT_EQ(h.view->ended(), press);
    }
}

// What the question before deleting for good showed, seen from inside its modal loop, and how
// the test answers it.
struct SeenQuestion {
    HWND window = nullptr;  // the installer's own, which is no question
    HWND dialog = nullptr;
    HWND focus = nullptr;
    std::wstring caption;
    std::vector<std::wstring> buttons;  // sorted
    std::wstring default_button;        // the dialog's default push button
    std::wstring focused;
    std::wstring text;            // every static text in it
    const wchar_t* answer = L"";  // "Return", "Esc", "Alt+" or "" with a letter, or a button
    bool stayed = false;          // open still, a moment after the answer
    // Lets the test tell "closed" from "not looked at yet", as stayed is false in both cases.
    bool looked = false;          // whether it stayed has been looked at
};
SeenQuestion seen_question;

// A dialog presses a button a moment after its key: whether the question is still open then.
// It is closed with Esc after that.
void CALLBACK see_it_stayed(HWND, UINT, UINT_PTR timer, DWORD)
{
    KillTimer(nullptr, timer);
    seen_question.looked = true;
    // The window may be gone altogether or merely hidden; both count as closed.
    seen_question.stayed = IsWindow(seen_question.dialog) && IsWindowVisible(seen_question.dialog);
    if (seen_question.stayed) {
        PostMessageW(seen_question.focus, WM_KEYDOWN, VK_ESCAPE, 1);
        // The lParam of a key going up: a repeat count of 1, with bits 30 and 31 set for a key
        // that was down and is now released.
        PostMessageW(seen_question.focus, WM_KEYUP, VK_ESCAPE, LPARAM(0xC0000001));
    }
}

// Works as answer_offer() does, for the question before a deletion. It records the caption, the
// buttons, the default and the focus first and posts the answer last, as the answer may close the
// dialog. The key or click is only posted here; the dialog's own loop handles it after this
// procedure has returned.
void CALLBACK answer_question(HWND, UINT, UINT_PTR timer, DWORD)
{
    HWND dialog = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM found) -> BOOL {
            return window == seen_question.window || find_box(window, found);
        },
        LPARAM(&dialog));
    if (dialog == nullptr)
        return;  // not yet the question
    KillTimer(nullptr, timer);
    seen_question.dialog = dialog;
    seen_question.caption = text_of(dialog);
    const LRESULT default_id = SendMessageW(dialog, DM_GETDEFID, 0, 0);
    // This runs on the dialog's own thread, inside its message loop, so GetFocus sees the control
    // that the keyboard would reach.
    HWND focus = GetFocus();
    HWND press = nullptr;
    // Carries the values found so far into the enumeration callback, which cannot capture anything
    // and gets a single LPARAM.
    struct Walk {
        HWND dialog;
        LRESULT default_id;
        HWND focus;
        HWND* press;
    } walk{dialog, default_id, focus, &press};
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM l) -> BOOL {
            auto& w = *reinterpret_cast<Walk*>(l);
            wchar_t name[32] = {};
            GetClassNameW(child, name, 32);
            const std::wstring text = text_of(child);
            if (std::wstring(name) != L"Button") {
                seen_question.text += text + L"\n";
                return TRUE;
            }
            seen_question.buttons.push_back(text);
            if (HIWORD(w.default_id) == DC_HASDEFID && GetDlgCtrlID(child) == LOWORD(w.default_id))
                seen_question.default_button = text;
            if (child == w.focus)
                seen_question.focused = text;
            // An answer that names a button has to be that button's caption with its "&". The
            // keys, such as "Esc", match no caption and leave press null.
            if (text == seen_question.answer)
                *w.press = child;
            return TRUE;
        },
        LPARAM(&walk));
    // Sorted because the order in which the children are found is not what the test is about; it
    // compares with a sorted list.
    std::sort(seen_question.buttons.begin(), seen_question.buttons.end());
    // The keys go where the keyboard sends them: to the control with the focus.
    const std::wstring answer = seen_question.answer;
    HWND target = focus != nullptr ? focus : dialog;
    seen_question.focus = target;
    // "D" and "Alt+D" both end in the letter and both give d. They differ in the message: WM_CHAR
    // for the bare letter, WM_SYSCHAR with the Alt bit for the access key.
    if (answer.size() == 1 || answer.starts_with(L"Alt+")) {
        // The character the keyboard's key gives, as the message loop makes it.
        const auto letter = WPARAM(std::towlower(answer.back()));
        if (answer.size() == 1)
            PostMessageW(target, WM_CHAR, letter, 1);
        else
            PostMessageW(target, WM_SYSCHAR, letter, LPARAM(1 | (1 << 29)));
        // A look 300 ms later, by a timer of the thread. It is set for the letters that do close
        // the question too, and then goes off after the question is gone.
        SetTimer(nullptr, 0, 300, see_it_stayed);
    } else if (answer == L"Return" || answer == L"Esc") {
        const UINT key = answer == L"Return" ? VK_RETURN : VK_ESCAPE;
        PostMessageW(target, WM_KEYDOWN, key, 1);
        PostMessageW(target, WM_KEYUP, key, LPARAM(0xC0000001));
    } else if (press != nullptr) {
        PostMessageW(press, BM_CLICK, 0, 0);
    } else {
        // An answer that matches nothing cancels the question, so that its loop ends and the test
        // fails on what it recorded.
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    }
}

// The question before a file would be deleted for good, in the system's task dialog captioned
// as the window: Enter, Esc and the access key's letter without Alt keep every file and the
// window; only its own button, or Alt with its access key, deletes.
TEST_F(Win32ViewTest, AQuestionIsAnsweredByNoKeyByAccident)
{
    const struct {
        const wchar_t* answer;
        bool deletes;
    } cases[] = {
        {L"Return", false}, {L"Esc", false},   {L"&Delete for good", true},
        {L"Alt+D", true},   {L"Alt+C", false}, {L"D", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(utf16_to_utf8(c.answer));
        Harness h(rally);
        h.box.write("zorvan/rally.bkg", "older");
        const std::string older = h.box.path("zorvan/rally.bkg");
        test::FaultyFileSystem fs(native_file_system());
        // Fails a single operation on a single path: asking whether the older companion could go
        // to the trash. Without that way out, replacing the file would lose it for good, and the
        // form has to ask first.
        fs.fail_if = [&](const char* operation, const std::string& path) {
            return std::string(operation) == "ask the trash about" && path == older;
        };
        h.use_file_system(fs);
        ASSERT_TRUE(h.load());
        h.set_text(ElementId::Text1, h.box.path("zorvan"));
        const auto before = h.box.snapshot();
        seen_question = {};
        seen_question.window = h.view->window();
        seen_question.answer = c.answer;
        SetTimer(nullptr, 0, 20, answer_question);
        h.key(h.control(ElementId::Text1), VK_RETURN);
        // The look at whether it stayed is over before the next question.
        const bool letter = std::wstring(c.answer).size() == 1 || c.answer[0] == L'A';
        // The timer that looks may still be pending when the question is closed. Left alone, it
        // would fire during the next case and write into that case's record, so the queue is
        // pumped for up to 200 times 10 ms until it has run.
        for (int i = 0; letter && !seen_question.looked && i < 200; ++i) {
            h.pump();
            Sleep(10);
        }

        EXPECT_TRUE(h.messages.empty());
        if (c.deletes) {
            EXPECT_TRUE(h.view->ended());
            EXPECT_EQ(h.box.read("zorvan/rally.bkg"), "bkg");
        } else {
            EXPECT_EQ(h.box.snapshot(), before);
            EXPECT_FALSE(h.view->ended());
            EXPECT_TRUE(IsWindowVisible(h.view->window()));
            EXPECT_EQ(GetFocus(), h.control(ElementId::Text1));
        }
        EXPECT_EQ(seen_question.caption, text_of(h.view->window()));
        EXPECT_TRUE(seen_question.caption.starts_with(L"rally.cf6"))
            << utf16_to_utf8(seen_question.caption);
        // The bare letter is the one answer that must leave the question open: it neither deletes
        // nor cancels. see_it_stayed() then closes it with Esc, which is why the files are
        // unchanged in that case as well.
        EXPECT_EQ(seen_question.stayed, std::wstring(c.answer) == L"D");
        EXPECT_NE(seen_question.text.find(L"deleted for good"), std::wstring::npos)
            << seen_question.text;
        EXPECT_EQ(seen_question.buttons,
                  (std::vector<std::wstring>{L"&Cancel", L"&Delete for good"}));
        EXPECT_EQ(seen_question.default_button, L"&Cancel");
        EXPECT_EQ(seen_question.focused, L"&Cancel");
    }
}

// Settings under a key of the test's own, removed after it.
class ScratchSettings {
  public:
    // Deletes the key before the test as well as after it, in case a run that was broken off left
    // a value behind.
    explicit ScratchSettings(const char* name)
        : key_(std::string("Software\\CFQ Installer Tests\\") + name), settings(key_)
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, utf8_to_utf16(key_).c_str());
    }
    ~ScratchSettings() { RegDeleteTreeW(HKEY_CURRENT_USER, utf8_to_utf16(key_).c_str()); }

  private:
    // Declared above settings on purpose. Members are made in the order of their declaration, and
    // settings is built from this string.
    std::string key_;

  public:
    Settings settings;
};

TEST_F(Win32ViewTest, TheZorvanFolderOfAnInstallIsShownSelectedAtTheNextStart)
{
    ScratchSettings scratch("next start");
    const std::wstring example = L"For example - C:\\Program Files\\Zorvan\\";
    Harness first(rally);
    // Given before load(), which fills the destination from it. The form's settings and the
    // scratch ones name the same registry key, so what the form keeps can be read through either.
    first.form->settings = scratch.settings;
    ASSERT_TRUE(first.load());
    EXPECT_EQ(first.text(ElementId::Text1), example);
    first.set_text(ElementId::Text1, first.box.path("zorvan"));
    first.key(first.control(ElementId::Text1), VK_RETURN);
    ASSERT_TRUE(first.view->ended());
    const std::string zorvan = first.box.folder("zorvan");
    EXPECT_EQ(scratch.settings.zorvan_folder(), std::optional(zorvan));

    Harness next(Files{{"next.cfq", "A\r\nB\r\n"}});
    next.form->settings = scratch.settings;
    ASSERT_TRUE(next.load());
    EXPECT_EQ(GetFocus(), next.control(ElementId::Text1));
    EXPECT_EQ(next.text(ElementId::Text1), utf8_to_utf16(zorvan));
    DWORD start = 1;
    DWORD end = 0;
    SendMessageW(next.control(ElementId::Text1), EM_GETSEL, WPARAM(&start), LPARAM(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, DWORD(zorvan.size()));
    // Return without typing anything: the folder that was remembered is used as it stands.
    next.key(next.control(ElementId::Text1), VK_RETURN);
    EXPECT_TRUE(next.view->ended());
    EXPECT_TRUE(next.messages.empty());
    // Looked for in the first harness's sandbox. The second run had a sandbox of its own, yet its
    // file lands beside those of the first, as the remembered folder points there.
    EXPECT_EQ(first.box.snapshot("zorvan"), (Files{{"zorvan/next.cfq", "A\r\nB\r\n"},
                                                   {"zorvan/rally.cf6", rally.at("rally.cf6")},
                                                   {"zorvan/rally.bkg", "bkg"},
                                                   {"zorvan/rally.bk6", "bk6"}}));

    // A folder that is gone is not shown; a share is, unchecked, as looking could take long.
    for (const auto& [kept, shown] : {std::pair{first.box.folder("gone"), example},
                                      std::pair{std::string("\\\\server\\share\\Zorvan\\"),
                                                std::wstring(L"\\\\server\\share\\Zorvan\\")},
                                      std::pair{std::string("Zorvan\\"), example}}) {
        // Written straight into the settings, past the form, which would not install into such
        // folders. "Zorvan\" is relative and would mean another place in each current folder, so
        // the example is shown for it.
        ASSERT_TRUE(scratch.settings.keep_zorvan_folder(kept));
        Harness again(rally);
        again.form->settings = scratch.settings;
        ASSERT_TRUE(again.load());
        EXPECT_EQ(again.text(ElementId::Text1), shown) << kept;
    }
}

TEST_F(Win32ViewTest, AfterAnInstallAsAdministratorTheUsersOwnRunKeepsTheFolder)
{
    // The folder the second run reports is kept, whichever it was; nothing where it reports none.
    for (const bool second_run_installed : {true, false}) {
        SCOPED_TRACE(second_run_installed);
        ScratchSettings scratch("elevated");
        Harness h(rally);
        test::StrictWindowsFileSystem strict(native_file_system());
        strict.protect_folder(h.box.folder("zorvan"));
        Form form(*h.view, strict);
        form.settings = scratch.settings;
        h.view->show_elevation_offer = [](const std::wstring&) { return true; };
        form.elevate = [](const CarryOver&) { return Elevation::started; };
        ASSERT_TRUE(form.load());
        h.pump();
        h.set_text(ElementId::Text1, h.box.path("zorvan"));
        h.key(h.control(ElementId::Text1), VK_RETURN);
        ASSERT_TRUE(h.view->ended());
        EXPECT_EQ(scratch.settings.zorvan_folder(), std::nullopt);  // not before it has ended
        // A folder other than the one typed in the first window, so that a first run that kept its
        // own text would not pass.
        const auto reported =
            second_run_installed ? std::optional(h.box.folder("typed there")) : std::nullopt;
        form.elevated_run_ended(reported);
        EXPECT_EQ(scratch.settings.zorvan_folder(), reported);
    }

    // The second run, maybe another user's, keeps nothing of its own.
    ScratchSettings scratch("second run");
    Harness h(rally);
    h.form->settings = scratch.settings;
    ASSERT_TRUE(h.load());
    // The carried texts are, in order, the download folder, its config file, the destination, the
    // program location and the cartridge location.
    h.form->install_carried({h.box.path("download"), "rally.cf6", h.box.path("zorvan"), "P", "Q"});
    h.pump();  // the install runs aside, as from the program's message loop
    EXPECT_TRUE(h.view->ended());
    EXPECT_TRUE(h.form->installed_everything());
    EXPECT_EQ(h.form->installed_into(), h.box.folder("zorvan"));
    EXPECT_EQ(scratch.settings.zorvan_folder(), std::nullopt);

    // Where even the second run cannot write the folder and another one is typed there, it is
    // that one the second run reports, and the first run keeps.
    Harness other(rally);
    test::StrictWindowsFileSystem strict(native_file_system());
    strict.protect_folder(other.box.folder("zorvan"));
    Form form(*other.view, strict);
    form.settings = scratch.settings;
    // Marks the form as the second run already. A refused folder then leads to a message and not
    // to another offer of elevation.
    form.as_administrator = true;
    ASSERT_TRUE(form.load());
    form.install_carried(
        {other.box.path("download"), "rally.cf6", other.box.path("zorvan"), "P", "Q"});
    // Lets the refusal come through. The window has to be open still, so that another folder can
    // be typed into it.
    other.pump();
    ASSERT_FALSE(other.view->ended());
    other.box.make_folder("other");
    other.set_text(ElementId::Text1, other.box.path("other"));
    other.key(other.control(ElementId::Text1), VK_RETURN);
    ASSERT_TRUE(other.view->ended());
    EXPECT_TRUE(other.box.snapshot("other").contains("other/rally.cf6"));
    EXPECT_TRUE(form.installed_everything());
    EXPECT_EQ(form.installed_into(), other.box.folder("other"));
    EXPECT_EQ(scratch.settings.zorvan_folder(), std::nullopt);
    ScratchSettings first("first run");
    Harness user(rally);
    user.form->settings = first.settings;
    // Handed over as the first run would get it from the second, and checked against a settings
    // key that the second run never had.
    user.form->elevated_run_ended(form.installed_into());
    EXPECT_EQ(first.settings.zorvan_folder(), std::optional(other.box.folder("other")));
}

TEST(Settings, AreKeptUnderTheUsersOwnKey)
{
    EXPECT_EQ(Settings::user().where(),
              "HKEY_CURRENT_USER\\Software\\CFQ Installer, value \"Zorvan Folder\"");
    ScratchSettings scratch("round trip");
    EXPECT_EQ(scratch.settings.zorvan_folder(), std::nullopt);
    // Holds an omega, so the value has to pass through the registry's wide text and back to UTF-8
    // without loss.
    const std::string folder = "C:\\Zorvan \xce\xa9\\";
    ASSERT_TRUE(scratch.settings.keep_zorvan_folder(folder));
    EXPECT_EQ(scratch.settings.zorvan_folder(), std::optional(folder));
    EXPECT_FALSE(Settings(std::string()).keep_zorvan_folder(folder));
    EXPECT_EQ(Settings(std::string()).zorvan_folder(), std::nullopt);
}

TEST_F(Win32ViewTest, TheSecondRunInstallsWhatTheFirstCarriedOver)
{
    Harness h(rally);
    ASSERT_TRUE(h.load());
    // The cartridge location ends in a backslash and is written into the second line exactly so;
    // unlike the destination, it is a text for the config file and not a folder to be completed.
    h.form->install_carried(
        {h.box.path("download"), "rally.cf6", h.box.path("zorvan"), "P", "C:\\Carts\\"});
    h.pump();
    EXPECT_TRUE(h.view->ended());
    EXPECT_TRUE(h.messages.empty());
    EXPECT_EQ(h.box.snapshot(), (Files{{"zorvan/rally.cf6", "P\r\nC:\\Carts\\\r\nthird\r\n"},
                                       {"zorvan/rally.bkg", "bkg"},
                                       {"zorvan/rally.bk6", "bk6"}}));
}

// A downloaded file another program holds without delete sharing is named where it is, in the
// download folder, never under the Zorvan folder or a name of the install's own; once it is let
// go, Install is pressed again.
TEST_F(Win32ViewTest, AFileInUseIsNamedWhereItIsAndInstallCanBePressedAgain)
{
    // The downloaded companion held open, or the older one it would replace in the Zorvan folder.
    for (const std::string folder : {"download", "zorvan"}) {
        SCOPED_TRACE(folder);
        Harness h(rally);
        if (folder == "zorvan")
            h.box.write("zorvan/rally.bkg", "older bkg");
        ASSERT_TRUE(h.load());
        // The handle shares reading but not deleting. The file can still be read, while renaming,
        // replacing or removing it is refused with a sharing violation until the handle is closed.
        HANDLE other =
            CreateFileW(utf8_to_utf16(h.box.path(folder + "/rally.bkg")).c_str(), GENERIC_READ,
                        FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        const auto before = h.box.snapshot();
        h.set_text(ElementId::Text1, h.box.path("zorvan"));
        h.key(h.control(ElementId::Text1), VK_RETURN);
        ASSERT_EQ(h.messages.size(), 1u);
        const std::string said = utf16_to_utf8(h.messages[0]);
        // Where the download folder is named already, "it" is the file that is still there;
        // the Zorvan folder, named first, is the Zorvan folder after that.
        const std::string where = folder == "download"
                                      ? "\"rally.bkg\" was not installed and is still in \"" +
                                            h.box.folder(folder) + "\" (it"
                                      : "\"rally.bkg\" in the Zorvan folder";
        EXPECT_NE(said.find(where + " is in use by another program: close the program that has "
                                    "it open, then press Install again"),
                  std::string::npos)
            << said;
        EXPECT_EQ(said.find(".cfq-"), std::string::npos) << said;
        EXPECT_EQ(said.find("()"), std::string::npos) << said;
        EXPECT_FALSE(h.view->ended());
        EXPECT_TRUE(IsWindowVisible(h.view->window()));
        EXPECT_EQ(h.box.snapshot(), before);

        CloseHandle(other);
        h.key(h.control(ElementId::Text1), VK_RETURN);
        // Still the one message from the first try, so the second Return went through without
        // another.
        EXPECT_EQ(h.messages.size(), 1u);
        EXPECT_TRUE(h.view->ended());
        // The end is the same for both cases. Where the Zorvan folder held "older bkg", that file
        // has been replaced by the downloaded one.
        EXPECT_EQ(h.box.snapshot(), installed);
    }
}

TEST_F(Win32ViewTest, TheSecondRunInstallsNothingWhenTheDownloadFolderChanged)
{
    Harness h(rally);
    ASSERT_TRUE(h.load());
    const auto before = h.box.snapshot();
    // The download folder holds rally.cf6, so the config file named by the first run is not the
    // one the window shows.
    h.form->install_carried({h.box.path("download"), "other.cfq", h.box.path("zorvan"), "P", "Q"});
    // Nothing changed, so the window stays with the folder that was typed, for the file it shows.
    EXPECT_FALSE(h.view->ended());
    EXPECT_TRUE(IsWindowVisible(h.view->window()));
    ASSERT_EQ(h.messages.size(), 1u);
    EXPECT_NE(h.messages[0].find(L"nothing was installed"), std::wstring::npos);
    EXPECT_NE(h.messages[0].find(L"\"other.cfq\""), std::wstring::npos) << h.messages[0];
    EXPECT_EQ(h.text(ElementId::Text1), utf8_to_utf16(h.box.path("zorvan")));
    EXPECT_EQ(h.box.snapshot(), before);
    // A plain Return after the refusal installs the file in the window, into the folder that was
    // carried over.
    h.key(h.control(ElementId::Text1), VK_RETURN);
    EXPECT_TRUE(h.view->ended());
    EXPECT_TRUE(h.box.exists("zorvan/rally.cf6"));
}

// The report file's path comes from a run with fewer rights: the second run writes only into an
// empty regular file that is there already.
TEST(Elevation, TheReportIsWrittenOnlyIntoAnEmptyFileThatIsThere)
{
    test::Sandbox box;
    box.write("empty", "");
    box.write("full", "kept");
    box.make_folder("folder");
    const struct {
        const char* name;
        bool written;
    } cases[] = {{"empty", true}, {"full", false}, {"missing", false}, {"folder", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The path of the file that is not there must not make one, and neither a folder nor a
        // file with content may be touched; the checks below look at what is left of each.
        EXPECT_EQ(report_installed_into(box.path(c.name), "C:\\Zorvan\\"), c.written);
    }
    EXPECT_EQ(box.read("empty"), "C:\\Zorvan\\");
    EXPECT_EQ(box.read("full"), "kept");
    EXPECT_FALSE(box.exists("missing"));
    EXPECT_FALSE(report_installed_into("", "C:\\Zorvan\\"));
}

TEST(Elevation, TheCommandLineSplitsBackIntoTheSameTexts)
{
    const std::vector<std::string> cases[] = {
        {"C:\\Program Files\\Zorvan\\", "next"},
        {"a \"quoted\" text", "\\\"", "\\\\", "ends in two\\\\"},
        {"", " ", "tab\there", "caf\xc3\xa9"},
        {"--elevated-install", "x41"},
    };
    for (const auto& arguments : cases) {
        // CommandLineToArgvW splits the first word by other rules, as the name of a program. One
        // is put in front for it, and the comparison starts at word 1.
        const std::wstring line = L"program.exe " + command_line(arguments);
        int count = 0;
        wchar_t** words = CommandLineToArgvW(line.c_str(), &count);
        ASSERT_NE(words, nullptr);
        std::vector<std::string> back;
        for (int i = 1; i < count; ++i)
            back.push_back(utf16_to_utf8(words[i]));
        // The array and all the words in it are one block, freed once, after the words were
        // copied.
        LocalFree(words);
        EXPECT_EQ(back, arguments) << utf16_to_utf8(line);
    }
}

TEST(Elevation, TheProgramAsksForRunasWithTheCarriedTextsAndTellsADeclinedPrompt)
{
    const CarryOver typed{"C:\\Users\\Ann\\Downloads", "rally.cf6", "C:\\Program Files\\Zorvan\\",
                          "C:\\Zorvan\\\"x\"", ""};
    std::wstring verb;
    std::wstring file;
    std::vector<std::string> arguments;
    // Takes the place of the system call, so no prompt appears. It copies the texts it is given,
    // as they need only last for the call, and answers TRUE as a successful start does. Splitting
    // the parameters again shows what the second run would receive.
    const auto shell_execute = [&](SHELLEXECUTEINFOW* info) {
        verb = info->lpVerb;
        file = info->lpFile;
        arguments.clear();
        int count = 0;
        const std::wstring line = L"p " + std::wstring(info->lpParameters);
        wchar_t** words = CommandLineToArgvW(line.c_str(), &count);
        for (int i = 1; i < count; ++i)
            arguments.push_back(utf16_to_utf8(words[i]));
        LocalFree(words);
        return TRUE;
    };
    EXPECT_EQ(start_elevated(typed, shell_execute), Elevation::started);
    EXPECT_EQ(verb, L"runas");
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    EXPECT_EQ(file, self);
    EXPECT_EQ(read_carry_over(arguments), typed);

    // The administrator does not see the user's mapped drives: a path on one goes as the share
    // behind it. No share can be mapped here, so the lookup is given.
    EXPECT_EQ(network_path("C:\\Users"), std::nullopt);
    CarryOver on_share = typed;
    on_share.source_folder = "Z:\\Downloads";
    const auto mapped = [](const std::string& path) -> std::optional<std::string> {
        if (path.rfind("Z:\\", 0) != 0)
            return std::nullopt;
        // Drops the three characters "Z:\", so "Z:\Downloads" becomes "\\server\share\Downloads".
        // Paths on other drives give nothing and are carried as they are.
        return "\\\\server\\share\\" + path.substr(3);
    };
    EXPECT_EQ(start_elevated(on_share, shell_execute, mapped), Elevation::started);
    CarryOver expected = typed;
    expected.source_folder = "\\\\server\\share\\Downloads";
    EXPECT_EQ(read_carry_over(arguments), expected);

    const struct {
        DWORD error;
        Elevation result;
    } refusals[] = {{ERROR_CANCELLED, Elevation::declined},
                    {ERROR_FILE_NOT_FOUND, Elevation::failed}};
    for (const auto& r : refusals)
        EXPECT_EQ(start_elevated(typed,
                                 [&](SHELLEXECUTEINFOW*) {
                                     // The call reports a refusal through the thread's last error.
                                     // ERROR_CANCELLED is what a prompt that was turned down
                                     // leaves, and it must be told from a program that could not
                                     // be started.
                                     SetLastError(r.error);
                                     return FALSE;
                                 }),
                  r.result);
}

// The real program, built beside this test program, run as a process of its own.
class Program {
  public:
    // Starts the program without waiting for it. When the start fails, started_ is false and the
    // process handles stay null, so a test has to check started() before it waits.
    explicit Program(const std::vector<std::string>& arguments)
    {
        std::wstring self(MAX_PATH, L'\0');
        self.resize(GetModuleFileNameW(nullptr, self.data(), MAX_PATH));
        const auto tests = self.substr(0, self.rfind(L'\\'));
        // The program is one folder above the tests: from C:\build\tests\t.exe the first cut
        // leaves C:\build\tests and the second C:\build.
        const std::wstring program = tests.substr(0, tests.rfind(L'\\')) + L"\\cfq-installer.exe";
        // CreateProcessW may write into its command line, so it gets a string of its own and not a
        // constant. The program's path is quoted because it may hold spaces.
        std::wstring line = L"\"" + program + L"\" " + command_line(arguments);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        started_ = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &startup, &process_);
    }
    // Closes the handles and nothing more; a process that is still running goes on, so a test has
    // to close its window or wait for it.
    ~Program()
    {
        if (started_) {
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
    }
    bool started() const { return started_; }
    // A handle of its own to the process, for the caller to close.
    HANDLE duplicate() const
    {
        HANDLE copy = nullptr;
        DuplicateHandle(GetCurrentProcess(), process_.hProcess, GetCurrentProcess(), &copy, 0,
                        FALSE, DUPLICATE_SAME_ACCESS);
        return copy;
    }
    // A wait of zero milliseconds only asks: a timeout means that the process has not ended yet.
    bool running() const { return WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }
    // The exit code, or nothing when it is still running after a minute (a message box waits).
    std::optional<DWORD> wait()
    {
        // A process that hangs is ended here, so that it does not stay on the desktop and spoil
        // the window counts of later tests. The caller sees the empty result, not the 99.
        if (WaitForSingleObject(process_.hProcess, 60000) != WAIT_OBJECT_0) {
            TerminateProcess(process_.hProcess, 99);
            return std::nullopt;
        }
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

  private:
    PROCESS_INFORMATION process_{};
    bool started_ = false;
};

// The real program run with its standard output and error going into pipes, as from a script;
// with out_read_closed, into a pipe that nothing reads, as "| head -0" leaves it.
struct Printed {
    // 99 is what remains when the program could not be started, and also the code of a run that
    // was ended after a minute, so neither can pass for an exit code the tests expect.
    DWORD code = 99;
    std::string out;
    std::string err;
};

// Runs the program (or its console twin, named by file) with its output into pipes.
Printed run_printing(const std::vector<std::string>& arguments, bool out_read_closed = false,
                     const wchar_t* file = L"cfq-installer.exe")
{
    std::wstring self(MAX_PATH, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), MAX_PATH));
    const auto tests = self.substr(0, self.rfind(L'\\'));
    const std::wstring program = tests.substr(0, tests.rfind(L'\\')) + L"\\" + file;
    std::wstring line = L"\"" + program + L"\" " + command_line(arguments);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_read, out_write, err_read, err_write;
    // Each pipe asks for a buffer of 65536 bytes, room for the error text while the output is read
    // to its end first.
    CreatePipe(&out_read, &out_write, &inherit, 1 << 16);
    CreatePipe(&err_read, &err_write, &inherit, 1 << 16);
    // Both ends were made inheritable. The reading ends are taken out again, or the child would
    // hold a reader of its own pipe, and writing into a pipe that nobody reads would not fail as
    // the test wants.
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    if (out_read_closed) {
        CloseHandle(out_read);
        out_read = nullptr;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION process{};
    Printed printed;
    const bool started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    // This process has to let go of its writing ends before it reads. A pipe ends when its last
    // writer is closed, so with these open ReadFile would wait for ever.
    CloseHandle(out_write);
    CloseHandle(err_write);
    const auto read_all = [](HANDLE pipe) {
        std::string text;
        char buffer[4096];
        DWORD got = 0;
        // Goes on until the child, and whoever inherited the pipe from it, has closed the writing
        // end; ReadFile then fails, and that is the normal end here.
        while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
            text.append(buffer, got);
        CloseHandle(pipe);
        return text;
    };
    if (started) {
        if (out_read != nullptr)
            printed.out = read_all(out_read);
        printed.err = read_all(err_read);
        if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0)
            TerminateProcess(process.hProcess, 99);
        GetExitCodeProcess(process.hProcess, &printed.code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    } else {
        if (out_read != nullptr)
            CloseHandle(out_read);
        CloseHandle(err_read);
    }
    return printed;
}

// Line ends as Windows writes them: every "\n" after a "\r".
bool windows_lines(const std::string& text)
{
    // In "a\r\nb\n" the first line end, at 2, follows a "\r", while the second, at 4, follows the
    // b and gives false. A text without any line end gives true, so the callers also check what
    // the text says.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        if (at == 0 || text[at - 1] != '\r')
            return false;
    return true;
}

// The program and its console twin, which passes the program's output and exit code through.
TEST(CommandLine, HelpAndVersionArePrintedAndOtherOptionsRefused)
{
    for (const wchar_t* file : {L"cfq-installer.exe", L"cfq-installer.com"}) {
        SCOPED_TRACE(utf16_to_utf8(file));
        const auto help = run_printing({"--help"}, false, file);
        EXPECT_EQ(help.code, 0u);
        // rfind with position 0 can only match at the very start, so this asks whether the text
        // begins with the words.
        EXPECT_EQ(help.out.rfind("Usage: cfq-installer ", 0), 0u) << help.out;
        EXPECT_NE(help.out.find("HKEY_CURRENT_USER\\Software\\CFQ Installer"), std::string::npos)
            << help.out;
        EXPECT_EQ(help.err, "");
        EXPECT_TRUE(windows_lines(help.out)) << help.out;
        // The usual help switch on Windows.
        const auto asked = run_printing({"/?"}, false, file);
        EXPECT_EQ(asked.code, 0u);
        EXPECT_EQ(asked.out, help.out);

        const auto version = run_printing({"--version"}, false, file);
        EXPECT_EQ(version.code, 0u);
        EXPECT_EQ(version.out.rfind("CFQ Installer ", 0), 0u) << version.out;
        EXPECT_NE(version.out.find("\r\nFree software under the MIT licence"), std::string::npos)
            << version.out;
        EXPECT_TRUE(windows_lines(version.out)) << version.out;

        const auto refused = run_printing({"-x", "rally.cf6"}, false, file);
        // The exit codes tell the cases apart: 0 for printed, 2 for arguments that are refused,
        // and 1, below, for text that could not be written.
        EXPECT_EQ(refused.code, 2u);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err.rfind("cfq-installer: unknown option -x\r\n", 0), 0u) << refused.err;
        EXPECT_TRUE(windows_lines(refused.err)) << refused.err;

        // Only the second run's own first argument is not an option to refuse.
        EXPECT_EQ(run_printing({"rally.cf6", "--elevated-install"}, false, file).code, 2u);

        // Text that could not be written is not a success.
        for (const char* option : {"--help", "--version"})
            EXPECT_EQ(run_printing({option}, true, file).code, 1u) << option;
    }
}

// The program file says who makes it and under which licence, as Explorer's properties show it.
TEST(CommandLine, TheProgramFileNamesItsMakersAndLicence)
{
    for (const wchar_t* file : {L"cfq-installer.exe", L"cfq-installer.com"}) {
        SCOPED_TRACE(utf16_to_utf8(file));
        std::wstring self(MAX_PATH, L'\0');
        self.resize(GetModuleFileNameW(nullptr, self.data(), MAX_PATH));
        const auto tests = self.substr(0, self.rfind(L'\\'));
        const std::wstring program = tests.substr(0, tests.rfind(L'\\')) + L"\\" + file;
        DWORD ignored = 0;
        std::vector<char> info(GetFileVersionInfoSizeW(program.c_str(), &ignored));
        ASSERT_FALSE(info.empty());
        ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, DWORD(info.size()), info.data()));
        // The found text lies inside info and is copied from there. A name that the file does not
        // have gives an empty string, which fails the comparison with the expected text.
        const auto value = [&](const wchar_t* name) {
            wchar_t* text = nullptr;
            UINT length = 0;
            const std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
            if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&text),
                                &length) ||
                text == nullptr)
                return std::wstring();
            return std::wstring(text);
        };
        EXPECT_EQ(value(L"CompanyName"), L"CFQ Installer developers");
        EXPECT_EQ(value(L"LegalCopyright"),
                  L"Copyright (c) 2026-2027 CFQ Installer developers, MIT licence");
    }
}

// Started with no console to write to and no standard output, as from a shortcut: the help is
// shown in a box, where the box wraps each paragraph itself.
TEST(CommandLine, HelpWithoutAConsoleIsShownInABoxAParagraphToALine)
{
    std::wstring self(MAX_PATH, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), MAX_PATH));
    const auto tests = self.substr(0, self.rfind(L'\\'));
    const std::wstring program = tests.substr(0, tests.rfind(L'\\')) + L"\\cfq-installer.exe";
    std::wstring line = L"\"" + program + L"\" --help";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // DETACHED_PROCESS keeps the child off this test's console, and no standard handles are
    // passed. With nowhere to print, the program has to fall back on a box.
    ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                               DETACHED_PROCESS, nullptr, nullptr, &startup, &process));
    std::wstring text;
    for (int tries = 0; tries < 200 && text.empty(); ++tries) {
        Sleep(50);
        // Goes through the boxes of this title one after another, since another installer's box
        // could be up as well; the process id picks out the right one.
        for (HWND box = FindWindowExW(nullptr, nullptr, L"#32770", L"CFQ Installer"); box;
             box = FindWindowExW(nullptr, box, L"#32770", L"CFQ Installer")) {
            DWORD owner = 0;
            GetWindowThreadProcessId(box, &owner);
            if (owner != process.dwProcessId)
                continue;
            wchar_t shown[4096] = {};
            GetDlgItemTextW(box, 0xFFFF, shown, 4096);
            text = shown;
            // Closed only after its text was read. A box that has no text yet is left open and
            // looked at again in the next round, for up to 10 seconds in all.
            if (!text.empty())
                PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
    }
    // The sentence runs on without a line end in it, which shows that the paragraph was not broken
    // at a console's width.
    EXPECT_NE(text.find(L"With no argument it takes the first config file in the current folder, "
                        L"in name order; "),
              std::wstring::npos)
        << utf16_to_utf8(text);
    EXPECT_NE(text.find(L" and end\n  --version "), std::wstring::npos) << utf16_to_utf8(text);
    DWORD code = 99;
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 99);
    GetExitCodeProcess(process.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
}

TEST(SecondRun, TheProgramStartedWithTheCarriedTextsInstallsAndEnds)
{
    // Started elsewhere, as the system starts a program run as administrator, and with a
    // download folder longer than the old path limit.
    test::Sandbox box;
    // Each round adds 49 characters, 9 for "\download" and 40 for the d's. From a sandbox path of
    // 60 characters, five rounds give 305.
    std::string download = box.path();
    while (download.size() < 300)
        download += "\\download" + std::string(40, 'd');
    // The "\\?\" in front lets the file functions take a path beyond the old limit. Such a path is
    // used as it is written, so it needs backslashes throughout and no relative parts.
    const std::wstring extended = L"\\\\?\\" + utf8_to_utf16(download);
    // The search starts at 7, just after "\\?\C:\", so the drive itself is not created. Every
    // shorter path is then made in turn; for the folders that are there already the call fails,
    // which does no harm.
    for (std::size_t at = extended.find(L'\\', 7); at != std::wstring::npos;
         at = extended.find(L'\\', at + 1))
        CreateDirectoryW(extended.substr(0, at).c_str(), nullptr);
    ASSERT_TRUE(CreateDirectoryW(extended.c_str(), nullptr));
    for (const auto& [name, bytes] : rally) {
        HANDLE file = CreateFileW((extended + L"\\" + utf8_to_utf16(name)).c_str(), GENERIC_WRITE,
                                  0, nullptr, CREATE_NEW, 0, nullptr);
        DWORD put = 0;
        WriteFile(file, bytes.data(), DWORD(bytes.size()), &put, nullptr);
        CloseHandle(file);
    }
    box.make_folder("Program Files\\Zorvan");
    const std::string zorvan = box.path("Program Files\\Zorvan") + "\\";

    // This is the real setting of the user who runs the tests. It is read before and after, and
    // the run in between must not change it.
    const auto kept_before = Settings::user().zorvan_folder();
    // The report file, as the first run makes it: the second run writes where it installed.
    const std::string report_to = make_report_file();
    ASSERT_FALSE(report_to.empty());
    Program program(carry_over_arguments({download,
                                          "rally.cf6",
                                          zorvan,
                                          "C:\\Program Files\\Zorvan\\",
                                          "C:\\Carts\\new rally.bin",
                                          {},
                                          report_to}));
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.wait(), std::optional<DWORD>(0));
    EXPECT_EQ(Settings::user().zorvan_folder(), kept_before);  // the second run keeps nothing
    // Gets a handle of its own, so that the Program can still close its handle at the end.
    EXPECT_EQ(elevated_run_installed(program.duplicate(), report_to), std::optional(zorvan));
    EXPECT_FALSE(std::filesystem::exists(report_to));  // read once, then removed
    EXPECT_EQ(box.snapshot("Program Files"),
              (Files{{"Program Files/Zorvan/rally.cf6",
                      "C:\\Program Files\\Zorvan\\\r\nC:\\Carts\\new rally.bin\r\nthird\r\n"},
                     {"Program Files/Zorvan/rally.bkg", "bkg"},
                     {"Program Files/Zorvan/rally.bk6", "bk6"}}));
    // Deleted by the extended path too, as a plain one of this length may be refused.
    for (const auto& [name, bytes] : rally)
        DeleteFileW((extended + L"\\" + utf8_to_utf16(name)).c_str());
}

// The installer windows and the program's message boxes that are up, in any process.
struct OnScreen {
    int windows = 0;
    int boxes = 0;
    HWND window = nullptr;
};

OnScreen on_screen()
{
    // Looks at the top-level windows of all processes, so the windows of the test itself count
    // too. The property tells an installer window from a box; a dialog with neither the property
    // nor the program's title is passed over.
    OnScreen seen;
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& found = *reinterpret_cast<OnScreen*>(data);
            wchar_t class_name[64] = {};
            GetClassNameW(window, class_name, 64);
            if (!IsWindowVisible(window) || std::wcscmp(class_name, L"#32770") != 0)
                return TRUE;
            wchar_t caption[128] = {};
            GetWindowTextW(window, caption, 128);
            if (GetPropW(window, instance_property) != nullptr) {
                ++found.windows;
                found.window = window;
            } else if (caption == utf8_to_utf16(ProgramTitle)) {
                ++found.boxes;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&seen));
    return seen;
}

// A file manager that starts the program once for each file of a selection: one window, for the
// config file, and the other two runs end without a word.
TEST(OneWindow, ASelectionStartedOnceForEachFileGivesOneWindowAndNoBox)
{
    test::Sandbox box;
    box.make_folder("Downloaded Files");
    for (const auto& [name, bytes] : rally)
        box.write("Downloaded Files/" + name, bytes);
    // Each named another way, as the file is the same whatever names it.
    const std::string folder = box.path("Downloaded Files");
    std::wstring short_folder(MAX_PATH, L'\0');
    short_folder.resize(
        GetShortPathNameW(utf8_to_utf16(folder).c_str(), short_folder.data(), MAX_PATH));
    // The point of the short name is to reach the same file by another path. On a volume that
    // makes no short names the test would check less than it says, so it stops here.
    ASSERT_EQ(short_folder.find(L"Downloaded Files"), std::wstring::npos) << short_folder;
    std::vector<std::unique_ptr<Program>> programs;
    for (const std::string& path :
         {folder + "\\RALLY.BKG", utf16_to_utf8(short_folder) + "\\rally.cf6",
          folder + "/rally.bk6"})
        programs.push_back(std::make_unique<Program>(std::vector<std::string>{path}));
    for (const auto& program : programs)
        ASSERT_TRUE(program->started());

    OnScreen most;
    HWND window = nullptr;
    // Waits up to 600 times 50 ms, 30 seconds, for the runs to settle: at most one process left
    // and one window up. The wanted state is looked for and not a fixed time, as the three start
    // in no set order.
    for (int tries = 0; tries < 600; ++tries) {
        const OnScreen now = on_screen();
        // The largest numbers seen so far are kept, so a second window or a box that was up at one
        // look and gone at the next still fails the test.
        most.windows = std::max(most.windows, now.windows);
        most.boxes = std::max(most.boxes, now.boxes);
        const auto running = std::count_if(programs.begin(), programs.end(),
                                           [](const auto& p) { return p->running(); });
        if (running <= 1 && now.windows == 1) {
            window = now.window;
            break;
        }
        Sleep(50);
    }
    ASSERT_NE(window, nullptr) << "the runs did not settle on one window";
    // Seen a while longer: no second window or box comes up late.
    for (int tries = 0; tries < 10; ++tries) {
        const OnScreen now = on_screen();
        most.windows = std::max(most.windows, now.windows);
        most.boxes = std::max(most.boxes, now.boxes);
        Sleep(50);
    }
    EXPECT_EQ(most.windows, 1);
    EXPECT_EQ(most.boxes, 0);
    wchar_t label[64] = {};
    // The controls have the id 100 plus their ElementId, by which the label is reached in another
    // process's window.
    GetDlgItemTextW(window, 100 + static_cast<int>(ElementId::Label2), label, 64);
    EXPECT_STREQ(label, L"rally.cf6");
    EXPECT_EQ(GetForegroundWindow(), window);

    PostMessageW(window, WM_CLOSE, 0, 0);
    for (const auto& program : programs)
        EXPECT_EQ(program->wait(), std::optional<DWORD>(0));
}

// A run that finds the file claimed before any window shows waits; when the claim goes without a
// window ever showing (that run ended), it shows its own.
TEST(OneWindow, ARunWaitsForTheWindowOfAClaimAndTakesOverWhenItGoes)
{
    test::Sandbox box;
    box.make_folder("download");
    for (const auto& [name, bytes] : rally)
        box.write("download/" + name, bytes);
    const std::string config = box.path("download") + "\\rally.cf6";
    // A window that is never shown, for the claim to name: a run that has claimed the file and has
    // nothing on the screen yet.
    HWND hidden = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    auto claim = claim_config_file(config, hidden, 0);
    ASSERT_TRUE(claim.has_value());

    // Started with a companion and not with the config file itself. It has to come to the same
    // config file by itself before it can find the claim.
    Program program({box.path("download") + "\\rally.bkg"});
    ASSERT_TRUE(program.started());
    // One second of looking, in which the run must neither show a window nor end.
    for (int tries = 0; tries < 20; ++tries) {
        EXPECT_EQ(on_screen().windows, 0);
        Sleep(50);
    }
    EXPECT_TRUE(program.running());
    // Gives the claim up, as the end of its process would, while the window it named is still
    // there unshown.
    claim.reset();
    HWND window = nullptr;
    for (int tries = 0; tries < 200 && window == nullptr; ++tries) {
        Sleep(50);
        window = on_screen().window;
    }
    ASSERT_NE(window, nullptr) << "the waiting run did not take over";
    EXPECT_EQ(on_screen().boxes, 0);
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.wait(), std::optional<DWORD>(0));
    DestroyWindow(hidden);
}

// A run that holds the claim and never shows a window (the first run waiting out the run as
// administrator, say) does not make the next run end with nothing on the screen: once it has
// waited, that run shows its own window, which a later run then finds.
TEST(OneWindow, ARunWhoseClaimNeverShowsAWindowShowsItsOwnAfterWaiting)
{
    test::Sandbox box;
    box.make_folder("download");
    for (const auto& [name, bytes] : rally)
        box.write("download/" + name, bytes);
    const std::string config = box.path("download") + "\\rally.cf6";
    HWND hidden = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    auto claim = claim_config_file(config, hidden, 0);
    ASSERT_TRUE(claim.has_value());

    Program program({config});
    ASSERT_TRUE(program.started());
    HWND window = nullptr;
    // Up to 20 seconds for the run to give up waiting. The loop also stops when the process has
    // ended, so that the failure it checks for does not cost the whole time.
    for (int tries = 0; tries < 400 && window == nullptr && program.running(); ++tries) {
        Sleep(50);
        window = on_screen().window;
    }
    ASSERT_NE(window, nullptr) << "the run ended with nothing on the screen";
    EXPECT_EQ(on_screen().boxes, 0);

    // The claim that this test holds is still in place. The later run must nevertheless find the
    // window that is really on the screen and end without one of its own.
    Program later({box.path("download") + "\\rally.bkg"});
    ASSERT_TRUE(later.started());
    EXPECT_EQ(later.wait(), std::optional<DWORD>(0));
    EXPECT_EQ(on_screen().windows, 1);
    EXPECT_EQ(GetForegroundWindow(), window);

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.wait(), std::optional<DWORD>(0));
    DestroyWindow(hidden);
}

// A run for the config file that a busy window shows (an install running aside) brings that
// window forward and ends without a window of its own, as when it is not busy.
TEST(OneWindow, ARunForTheFileOfABusyWindowBringsItForward)
{
    Harness h(rally);
    h.settle = false;
    ASSERT_TRUE(h.load());
    // The harness's window gets its claim here, in the test, with the visible window as the one to
    // be brought forward.
    auto claim = claim_config_file(h.box.path("download") + "\\rally.cf6", h.view->window(), 0);
    ASSERT_TRUE(claim.has_value());
    // A second window takes the foreground first, so that the first one can be seen to come back
    // to it.
    Harness other(Files{{"other.cfq", "A\r\nB\r\n"}});
    ASSERT_TRUE(other.load());
    ASSERT_EQ(GetForegroundWindow(), other.view->window());

    // Keeps the work waiting until the event is set, so the window stays busy for as long as the
    // test needs. The wait in the work ends by itself after a minute.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool done = false;
    h.view->set_busy(true);
    h.view->run_aside([go] { WaitForSingleObject(go, 60000); }, [&] { done = true; });
    Program program({h.box.path("download") + "\\rally.bkg"});
    ASSERT_TRUE(program.started());
    // The busy window belongs to this thread, so its messages have to be handled while the program
    // runs. Simply waiting for the process here could block what the program wants from the
    // window.
    EXPECT_TRUE(h.pump_until([&] { return !program.running(); }));
    EXPECT_EQ(program.wait(), std::optional<DWORD>(0));
    h.pump();
    EXPECT_EQ(GetForegroundWindow(), h.view->window());
    EXPECT_EQ(on_screen().windows, 2);  // this test's own two
    EXPECT_EQ(on_screen().boxes, 0);
    EXPECT_FALSE(done);
    SetEvent(go);
    // Pumped until done has run: it writes into a local of this test, and the work still uses the
    // event that is closed next.
    EXPECT_TRUE(h.pump_until([&] { return done; }));
    CloseHandle(go);
}

// Every path that names the same file gives the same key, and another file another.
TEST(OneWindow, EveryPathOfAConfigFileGivesItsKey)
{
    test::Sandbox box;
    box.make_folder("Long Folder Name");
    box.write("Long Folder Name\\Sample Rally.cf6", "x");
    box.write("Long Folder Name\\other.cf6", "y");
    const std::string folder = box.path("Long Folder Name");
    const std::string path = folder + "\\Sample Rally.cf6";
    const std::wstring key = instance_key(path);

    // The same file by an extended path, in other letter case, with a forward slash, and by way of
    // its parent folder. Each has to be resolved to one file before the key is made, as the texts
    // themselves differ.
    std::vector<std::string> paths = {"\\\\?\\" + path, folder + "\\SAMPLE RALLY.CF6",
                                      folder + "/Sample Rally.cf6",
                                      folder + "\\..\\Long Folder Name\\sample rally.cf6"};
    std::wstring short_form(MAX_PATH, L'\0');
    short_form.resize(GetShortPathNameW(utf8_to_utf16(path).c_str(), short_form.data(), MAX_PATH));
    ASSERT_FALSE(short_form.empty());
    // Where the volume keeps no short names, the short form would be the long path again and would
    // prove nothing.
    ASSERT_EQ(short_form.find(L"Long Folder Name"), std::wstring::npos) << short_form;
    paths.push_back(utf16_to_utf8(short_form));
    // A drive letter defined for the folder is not here: Wine's final path keeps that letter,
    // where Windows gives the path on the drive behind it.
    for (const auto& other : paths)
        EXPECT_EQ(instance_key(other), key) << other;
    EXPECT_NE(instance_key(folder + "\\other.cf6"), key);
    // The key has 16 characters whatever the length of the path, so a long path cannot make it
    // longer.
    EXPECT_EQ(key.size(), 16u);
}

}  // namespace
}  // namespace cfq::window
