// The Win32 window while an install runs aside: busy, its progress bar, and work on other threads.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/utf16.h"
#include "support/slow_file_system.h"
#include "window/harness_win32.h"

namespace cfq::window {
namespace {

using test::Files;
using test::Harness;
using test::rally;
using test::SlowFileSystem;
using namespace std::chrono_literals;

class Win32ProgressTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
};

const ElementId fields[] = {ElementId::Text1, ElementId::Text3, ElementId::Text2};

std::map<ElementId, std::wstring> field_texts(const Harness& h)
{
    std::map<ElementId, std::wstring> texts;
    for (const ElementId field : fields)
        texts[field] = h.text(field);
    return texts;
}

// While busy, nothing the user does starts an install or changes a field; afterwards each does
// as before.
TEST_F(Win32ProgressTest, WhileBusyEnterAltIAClickTypingAndADropDoNothing)
{
    const struct {
        const char* what;
        bool clicks;  // presses Command1 when not busy, else types into the fields
        void (*act)(Harness&);
    } cases[] = {
        {"enter", true, [](Harness& h) { h.key(h.control(ElementId::Text1), VK_RETURN); }},
        {"alt+i", true,
         [](Harness& h) {
             PostMessageW(GetFocus(), WM_SYSCHAR, 'i', LPARAM(1 | (0x17 << 16) | (1 << 29)));
             h.pump();
         }},
        {"click", true,
         [](Harness& h) {
             SendMessageW(h.control(ElementId::Command1), BM_CLICK, 0, 0);
             h.pump();
         }},
        {"typing", false,
         [](Harness& h) {
             for (const ElementId field : fields) {
                 SetFocus(h.control(field));
                 for (const char c : std::string("typed"))
                     PostMessageW(h.control(field), WM_CHAR, WPARAM(c), 1);
                 h.pump();
             }
         }},
        {"paste", false,
         [](Harness& h) {
             const std::wstring pasted = L"pasted";
             ASSERT_TRUE(OpenClipboard(h.view->window()));
             EmptyClipboard();
             HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (pasted.size() + 1) * sizeof(wchar_t));
             std::copy_n(pasted.c_str(), pasted.size() + 1,
                         static_cast<wchar_t*>(GlobalLock(memory)));
             GlobalUnlock(memory);
             SetClipboardData(CF_UNICODETEXT, memory);
             CloseClipboard();
             for (const ElementId field : fields)
                 SendMessageW(h.control(field), WM_PASTE, 0, 0);
         }},
        {"drop", false, [](Harness& h) { drop_folder(h, h.box.path("zorvan")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool busy : {true, false}) {
            SCOPED_TRACE(busy ? "busy" : "not busy");
            Harness h(rally);
            ASSERT_TRUE(h.load());
            h.set_text(ElementId::Text1, "before");
            int clicks = 0;
            h.view->clicked = [&] { ++clicks; };
            h.view->set_busy(busy);
            const auto before = field_texts(h);
            c.act(h);
            EXPECT_FALSE(h.view->ended());
            if (c.clicks) {
                EXPECT_EQ(clicks, busy ? 0 : 1);
                EXPECT_EQ(field_texts(h), before);
            } else {
                EXPECT_EQ(clicks, 0);
                EXPECT_EQ(field_texts(h) == before, busy);
            }
        }
    }
}

// Esc and the close box, in each of their forms, tell the form while busy and close nothing;
// once not busy they close the window again.
TEST_F(Win32ProgressTest, WhileBusyEscAndTheCloseBoxCallCancelledAndDoNotClose)
{
    const struct {
        const char* what;
        void (*act)(Harness&);
    } ways[] = {
        {"esc", [](Harness& h) { h.key(h.control(ElementId::Text1), VK_ESCAPE); }},
        {"close box",
         [](Harness& h) {
             SendMessageW(h.view->window(), WM_SYSCOMMAND, SC_CLOSE, 0);
             h.pump();
         }},
        {"alt+f4",
         [](Harness& h) {
             PostMessageW(h.view->window(), WM_CLOSE, 0, 0);
             h.pump();
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        Harness h(rally);
        ASSERT_TRUE(h.load());
        int cancels = 0;
        h.view->cancelled = [&] { ++cancels; };
        h.view->set_busy(true);
        way.act(h);
        EXPECT_EQ(cancels, 1);
        EXPECT_FALSE(h.view->ended());
        EXPECT_EQ(h.quits, 0);
        EXPECT_TRUE(IsWindowVisible(h.view->window()));
        // Twice: each press is told.
        way.act(h);
        EXPECT_EQ(cancels, 2);

        h.view->set_busy(false);
        way.act(h);
        EXPECT_EQ(cancels, 2);
        EXPECT_TRUE(h.view->ended());
        EXPECT_EQ(h.quits, 1);
        EXPECT_FALSE(IsWindowVisible(h.view->window()));
    }
}

TEST_F(Win32ProgressTest, TheProgressBarStandsWhereCommand1WasUntilTheWindowIsNotBusy)
{
    Harness h(rally);
    h.settle = false;
    ASSERT_TRUE(h.load());
    HWND button = h.control(ElementId::Command1);
    const RECT place = h.client_rect(ElementId::Command1);
    // Shown only while busy.
    h.view->show_progress(1, 2);
    EXPECT_EQ(h.view->progress_bar(), nullptr);
    EXPECT_TRUE(IsWindowVisible(button));

    h.view->set_busy(true);
    SendMessageW(h.view->window(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(button), TRUE);
    ASSERT_EQ(GetFocus(), button);
    constexpr int range = Win32View::progress_range;
    const struct {
        std::uint64_t done, total;
        int position;
    } steps[] = {
        {0, 900'000'000, 0},
        {450'000'000, 900'000'000, range / 2},
        // Sizes beyond 32 bits, which the bar's positions cannot hold as they are.
        {3ull << 40, 4ull << 40, range * 3 / 4},
        {(1ull << 63) + (1ull << 62), ~0ull, range * 3 / 4},
        {5, 5, range},
        {7, 5, range},  // a file that grew as it was copied: full, no further
        {0, 0, range},  // nothing to copy
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.done) + " of " + std::to_string(step.total));
        h.view->show_progress(step.done, step.total);
        h.pump();
        HWND bar = h.view->progress_bar();
        ASSERT_NE(bar, nullptr);
        EXPECT_TRUE(IsWindowVisible(bar));
        EXPECT_FALSE(IsWindowVisible(button));
        RECT r;
        GetWindowRect(bar, &r);
        MapWindowPoints(HWND_DESKTOP, h.view->window(), reinterpret_cast<POINT*>(&r), 2);
        EXPECT_TRUE(EqualRect(&r, &place));
        EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), range);
        EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), step.position);
    }
    HWND bar = h.view->progress_bar();
    // The focus went from the hidden button to the bar, where Esc still reaches the form.
    EXPECT_EQ(GetFocus(), bar);
    int cancels = 0;
    h.view->cancelled = [&] { ++cancels; };
    h.key(bar, VK_ESCAPE);
    EXPECT_EQ(cancels, 1);
    // Spoken by its name, placed in reading order just after the button it stands for.
    EXPECT_EQ(utf16_to_utf8(test::accessible_name(bar)), "Install progress");
    HWND label = GetWindow(bar, GW_HWNDPREV);
    EXPECT_EQ(GetWindow(label, GW_HWNDPREV), button);
    EXPECT_FALSE(IsWindowVisible(label));

    h.view->set_busy(false);
    EXPECT_FALSE(IsWindowVisible(bar));
    EXPECT_TRUE(IsWindowVisible(button));
    EXPECT_EQ(GetFocus(), button);
    EXPECT_FALSE(GetWindowLongPtrW(h.control(ElementId::Text1), GWL_STYLE) & ES_READONLY);
    // A second install shows it again where the button is, at the window's DPI now.
    RECT suggested;
    GetWindowRect(h.view->window(), &suggested);
    SendMessageW(h.view->window(), WM_DPICHANGED, MAKEWPARAM(144, 144),
                 reinterpret_cast<LPARAM>(&suggested));
    h.view->set_busy(true);
    h.view->show_progress(1, 4);
    h.pump();
    RECT r;
    GetWindowRect(bar, &r);
    MapWindowPoints(HWND_DESKTOP, h.view->window(), reinterpret_cast<POINT*>(&r), 2);
    const RECT scaled = h.client_rect(ElementId::Command1);
    EXPECT_TRUE(EqualRect(&r, &scaled));
    EXPECT_GT(scaled.right - scaled.left, place.right - place.left);
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), range / 4);
}

// What a function posted from another thread finds: the thread it ran on, in the order posted.
TEST_F(Win32ProgressTest, WhatIsPostedFromAnotherThreadRunsOnTheWindowsThreadInOrder)
{
    Harness h(rally);
    h.settle = false;
    ASSERT_TRUE(h.load());
    const DWORD window_thread = GetCurrentThreadId();
    // Many, so that they outnumber what one message queue holds.
    constexpr int posts = 20000;
    std::vector<int> ran;
    std::vector<DWORD> threads;
    std::thread poster([&] {
        for (int k = 0; k < posts; ++k)
            h.view->post([&, k] {
                ran.push_back(k);
                threads.push_back(GetCurrentThreadId());
            });
    });
    ASSERT_TRUE(h.pump_until([&] { return ran.size() == std::size_t(posts); })) << ran.size();
    poster.join();
    for (int k = 0; k < posts; ++k)
        ASSERT_EQ(ran[std::size_t(k)], k);
    for (const DWORD thread : threads)
        ASSERT_EQ(thread, window_thread);
}

// Posted to a window that is gone, a function never runs, and is freed with the view.
TEST_F(Win32ProgressTest, WhatIsPostedToAWindowGoneIsFreedWithTheView)
{
    auto view = std::make_unique<Win32View>(GetModuleHandleW(nullptr));
    view->quit = [] {};
    DestroyWindow(view->window());
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watched = token;
    bool ran = false;
    std::thread poster(
        [&, token = std::move(token)] { view->post([&ran, token] { ran = true; }); });
    poster.join();
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        view->dispatch(message);
    EXPECT_FALSE(watched.expired());
    view.reset();
    EXPECT_TRUE(watched.expired());
    EXPECT_FALSE(ran);
}

// The work runs on a thread of its own while the window's messages are handled; done runs on the
// window's thread once that thread has ended. The program's end waits for it.
TEST_F(Win32ProgressTest, WorkRunsAsideWhileTheWindowGoesOnAndDoneAfterItOnTheWindowsThread)
{
    Harness h(rally);
    h.settle = false;
    ASSERT_TRUE(h.load());
    const DWORD window_thread = GetCurrentThreadId();
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<DWORD> work_thread = 0;
    std::atomic<bool> worked = false;
    DWORD done_thread = 0;
    bool work_had_ended = false;
    bool done_saw_work = false;
    h.view->run_aside(
        [&] {
            work_thread = GetCurrentThreadId();
            WaitForSingleObject(go, 60000);
            worked = true;
        },
        [&] {
            done_thread = GetCurrentThreadId();
            done_saw_work = worked;
            HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, work_thread);
            work_had_ended = thread == nullptr || WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
            if (thread != nullptr)
                CloseHandle(thread);
        });
    ASSERT_TRUE(h.pump_until([&] { return work_thread != 0; }));
    EXPECT_NE(work_thread, window_thread);
    EXPECT_TRUE(h.view->working());
    // The window answers while the work waits: a message sent to it and a posted function.
    EXPECT_EQ(SendMessageW(h.control(ElementId::Text1), WM_GETTEXTLENGTH, 0, 0),
              LRESULT(h.text(ElementId::Text1).size()));
    bool answered = false;
    h.view->post([&] { answered = true; });
    ASSERT_TRUE(h.pump_until([&] { return answered; }));
    EXPECT_FALSE(worked);
    // Ending now waits for the work, and the system's end of the session is refused meanwhile.
    EXPECT_EQ(SendMessageW(h.view->window(), WM_QUERYENDSESSION, 0, 0), FALSE);
    h.view->end_program();
    h.pump();
    EXPECT_FALSE(h.view->ended());
    EXPECT_EQ(h.quits, 0);
    EXPECT_TRUE(IsWindowVisible(h.view->window()));

    SetEvent(go);
    ASSERT_TRUE(h.pump_until([&] { return done_thread != 0; }));
    EXPECT_EQ(done_thread, window_thread);
    EXPECT_TRUE(done_saw_work);
    EXPECT_TRUE(work_had_ended);
    EXPECT_FALSE(h.view->working());
    EXPECT_TRUE(h.view->ended());
    EXPECT_EQ(h.quits, 1);
    EXPECT_EQ(SendMessageW(h.view->window(), WM_QUERYENDSESSION, 0, 0), TRUE);
    CloseHandle(go);
}

// Work that lets an exception out (the form's never does) ends the program with a word, and its
// done does not run.
TEST_F(Win32ProgressTest, AnExceptionOutOfTheWorkEndsTheProgramWithAMessage)
{
    Harness h(rally);
    h.settle = false;
    ASSERT_TRUE(h.load());
    bool done = false;
    h.view->run_aside([] { throw std::runtime_error("out of the work"); }, [&] { done = true; });
    ASSERT_TRUE(h.pump_until([&] { return h.view->ended(); }));
    EXPECT_FALSE(done);
    EXPECT_EQ(h.messages.size(), 1u);
    EXPECT_EQ(h.quits, 1);
}

// The session ending under a busy window: the form is told, as by Esc, and the process lives on
// until the work has ended.
TEST_F(Win32ProgressTest, TheSessionsEndWaitsForTheWork)
{
    Harness h(rally);
    h.settle = false;
    ASSERT_TRUE(h.load());
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> worked = false;
    h.view->cancelled = [&] { SetEvent(stop); };
    h.view->set_busy(true);
    h.view->run_aside(
        [&] {
            WaitForSingleObject(stop, 60000);
            Sleep(100);  // the last of the work, after the stop was asked for
            worked = true;
        },
        [] {});
    SendMessageW(h.view->window(), WM_ENDSESSION, TRUE, 0);
    EXPECT_TRUE(worked);
    EXPECT_FALSE(h.view->working());
    CloseHandle(stop);
}

// Each paint of the progress bar, with the position it showed.
std::vector<LRESULT>* painted_positions = nullptr;

LRESULT CALLBACK recording_paints(HWND window, UINT message, WPARAM w, LPARAM l, UINT_PTR,
                                  DWORD_PTR)
{
    if (message == WM_PAINT && painted_positions != nullptr)
        painted_positions->push_back(SendMessageW(window, PBM_GETPOS, 0, 0));
    return DefSubclassProc(window, message, w, l);
}

// Progress posted from the work is painted as it comes: growing values, not only the last.
TEST_F(Win32ProgressTest, ProgressPostedFromTheWorkIsPaintedAsItGrows)
{
    Harness h(rally);
    h.settle = false;
    ASSERT_TRUE(h.load());
    std::vector<LRESULT> paints;
    painted_positions = &paints;
    bool done = false;
    h.view->set_busy(true);
    constexpr int pieces = 8;
    h.view->run_aside(
        [&] {
            for (int k = 0; k <= pieces; ++k) {
                h.view->post([&, k] {
                    h.view->show_progress(std::uint64_t(k), pieces);
                    if (k == 0)
                        SetWindowSubclass(h.view->progress_bar(), recording_paints, 1, 0);
                });
                Sleep(50);  // a slow disk's piece
            }
        },
        [&] { done = true; });
    ASSERT_TRUE(h.pump_until([&] { return done; }));
    painted_positions = nullptr;
    std::vector<LRESULT> values;
    for (const LRESULT p : paints)
        if (values.empty() || values.back() != p)
            values.push_back(p);
    EXPECT_GE(values.size(), 2u) << "painted: " << ::testing::PrintToString(paints);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << ::testing::PrintToString(paints);
    h.view->set_busy(false);
}

// A download whose companions take many pieces to copy.
const Files large_download = {
    {"rally.cf6", "C:\\Zorvan\\zorvan.exe\r\nC:\\Carts\\rally.bin\r\nthird\r\n"},
    {"rally.bkg", std::string(3 << 20, 'g')},
    {"rally.bk6", std::string(1 << 20, '6')},
};

Files installed_large()
{
    Files files;
    for (const auto& [name, bytes] : large_download)
        files["zorvan/" + name] = bytes;
    return files;
}

// The window over the real file system slowed, as when the Zorvan folder is on a slow stick,
// with the Zorvan folder typed; `slow` sees the placing of each file of the download.
struct SlowInstall {
    explicit SlowInstall(std::chrono::milliseconds per_write)
        : h(large_download), slow(native_file_system(), per_write)
    {
        for (const auto& [name, bytes] : large_download)
            slow.targets.push_back(h.box.folder("zorvan") + name);
        h.use_file_system(slow);
        h.settle = false;
    }
    bool load()
    {
        if (!h.load())
            return false;
        h.set_text(ElementId::Text1, h.box.path("zorvan"));
        return true;
    }
    void press_enter() { h.key(h.control(ElementId::Text1), VK_RETURN); }

    Harness h;
    SlowFileSystem slow;
};

// The install runs aside: the bar is painted with its progress as the copy goes on, growing, and
// the window ends as after any install that put every file into place.
TEST_F(Win32ProgressTest, ALongInstallPaintsItsProgressAsItGoes)
{
    SlowInstall s(20ms);
    ASSERT_TRUE(s.load());
    std::vector<LRESULT> paints;
    painted_positions = &paints;
    bool recording = false;
    s.press_enter();
    EXPECT_TRUE(s.h.view->busy());
    EXPECT_TRUE(s.h.pump_until([&] {
        if (!recording && s.h.view->progress_bar() != nullptr)
            recording = SetWindowSubclass(s.h.view->progress_bar(), recording_paints, 1, 0);
        return s.h.view->ended();
    }));
    painted_positions = nullptr;
    std::vector<LRESULT> values;
    for (const LRESULT p : paints)
        if (values.empty() || values.back() != p)
            values.push_back(p);
    EXPECT_GE(values.size(), 2u) << "painted: " << ::testing::PrintToString(paints);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << ::testing::PrintToString(paints);
    EXPECT_EQ(s.h.box.snapshot(), installed_large());
    EXPECT_TRUE(s.h.messages.empty());
    EXPECT_EQ(s.slow.placed(), 3);
}

// Esc in the middle of the copy, before any file is placed: the install is taken back, every
// file where it was, and the window closes as Esc closes it.
TEST_F(Win32ProgressTest, EscDuringTheCopyTakesTheInstallBackAndClosesTheWindow)
{
    SlowInstall s(20ms);
    ASSERT_TRUE(s.load());
    const auto before = s.h.box.snapshot();
    // Held in a write of the copy some way in, past the half second before the bar shows, while
    // Esc is pressed: the window still answers.
    s.slow.hold_write = 40;
    s.slow.writes.close();
    s.press_enter();
    ASSERT_TRUE(s.h.pump_until([&] {
        HWND bar = s.h.view->progress_bar();
        return s.slow.writes.held() && bar != nullptr && IsWindowVisible(bar);
    }));
    EXPECT_EQ(s.slow.placed(), 0);
    EXPECT_GT(s.slow.bytes_written(), 0u);
    EXPECT_LT(s.slow.bytes_written(), std::uint64_t(4 << 20));  // the copy not yet done
    s.h.key(GetFocus(), VK_ESCAPE);
    EXPECT_FALSE(s.h.view->ended());
    EXPECT_TRUE(IsWindowVisible(s.h.view->window()));
    s.slow.writes.open();
    ASSERT_TRUE(s.h.pump_until([&] { return s.h.view->ended(); }));
    EXPECT_EQ(s.h.quits, 1);
    EXPECT_EQ(s.slow.placed(), 0);
    EXPECT_EQ(s.h.box.snapshot(), before);
    EXPECT_TRUE(s.h.messages.empty()) << ::testing::PrintToString(s.h.messages);
}

// Esc once the first file is placed is ignored: the install finishes, every file in place.
TEST_F(Win32ProgressTest, EscAfterTheFirstFileIsPlacedIsIgnored)
{
    SlowInstall s(5ms);
    ASSERT_TRUE(s.load());
    s.slow.hold_placing = 2;
    s.slow.placings.close();
    s.press_enter();
    ASSERT_TRUE(s.h.pump_until([&] { return s.slow.placings.held(); }));
    EXPECT_EQ(s.slow.placed(), 2);  // the first placed, the second waiting
    s.h.key(GetFocus(), VK_ESCAPE);
    SendMessageW(s.h.view->window(), WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_FALSE(s.h.view->ended());
    s.slow.placings.open();
    ASSERT_TRUE(s.h.pump_until([&] { return s.h.view->ended(); }));
    EXPECT_EQ(s.h.box.snapshot(), installed_large());
    EXPECT_TRUE(s.h.messages.empty()) << ::testing::PrintToString(s.h.messages);
}

}  // namespace
}  // namespace cfq::window
