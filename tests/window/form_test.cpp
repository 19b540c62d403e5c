// What the window tells the user after an install that left something undone, the texts carried
// over to an elevated run, and what the window says when start-up or an install throws.
#include "window/form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <cctype>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "support/download.h"
#include "support/faulty_file_system.h"
#include "support/strict_windows_file_system.h"
#include "window/carry_over.h"

namespace cfq::window {
namespace {

// The values go into FileOutcome by position, so a member added or moved there changes what these
// arguments mean. The fifth member is left empty; a case that needs a member this helper has no
// argument for sets it on the finished report.
FileOutcome outcome(const char* name, FileState state, const char* reason = "", bool left = false)
{
    return FileOutcome{name, state, reason, left, {}};
}

// The destination is fixed as "/z/" and found, so the cases can quote that folder word for word.
// Only the rewrite flag and the files differ from call to call.
InstallReport report(bool rewritten, std::vector<FileOutcome> files)
{
    InstallReport r;
    r.destination = "/z/";
    r.destination_found = true;
    r.rewritten = rewritten;
    // The problem text is filled in only for a failed rewrite, and the case with the old locations
    // looks for these same words. Change both together.
    r.rewrite_problem = rewritten ? "" : "could not open /d/r.cf6: denied";
    r.files = std::move(files);
    return r;
}

// A companion that is missing ("r.bkg", with the reason "absent") does not break the silence,
// since the config file itself arrived. Compare the table below, where the one file of the install
// is missing and the summary has to say so.
TEST(InstallSummary, SaysNothingWhenAllArrived)
{
    EXPECT_EQ(install_summary(report(true, {outcome("r.cf6", FileState::installed),
                                            outcome("r.bkg", FileState::missing, "absent"),
                                            outcome("r.bk6", FileState::installed)}),
                              "/d", '/'),
              "");
    EXPECT_EQ(install_summary(report(true, {outcome("r.cfq", FileState::in_place)}), "/d", '/'),
              "");
}

TEST(InstallSummary, NamesEachFileLeftBehindAndWhereItIs)
{
    // Each case pairs a report with pieces its summary must contain. They are pieces, not whole
    // texts, so the wording around them can change without touching the table, but a piece that is
    // quoted here is fixed to the letter.
    const struct {
        InstallReport report;
        std::vector<std::string> says;
    } cases[] = {
        {report(true, {outcome("r.cf5", FileState::not_installed, "disk full"),
                       outcome("r.bkg", FileState::installed)}),
         {"Not everything could be installed into \"/z/\".",
          "\"r.cf5\" was not installed and is still in \"/d/\" (disk full)."}},
        {report(false, {outcome("r.cfq", FileState::installed)}),
         {"\"r.cfq\" was installed with its old locations", "could not open /d/r.cf6: denied"}},
        {report(true, {outcome("r.cf6", FileState::installed),
                       outcome("r.bkg", FileState::installed, "busy", true),
                       outcome("r.bk6", FileState::not_installed, "read-only")}),
         {"its copy in the download folder could not be removed (busy)",
          "\"r.bk6\" was not installed and is still in \"/d/\" (read-only)."}},
        {report(false, {outcome("r.cfq", FileState::missing, "gone")}),
         {"Nothing could be installed into \"/z/\".",
          "\"r.cfq\" is no longer in \"/d/\", so it was not installed (gone)."}},
        // A reason that is empty is left out, never shown as empty parentheses.
        {report(true, {outcome("r.cf5", FileState::not_installed, ""),
                       outcome("r.bkg", FileState::installed, "", true)}),
         {"\"r.cf5\" was not installed and is still in \"/d/\".",
          "its copy in the download folder could not be removed."}},
        {report(true, {outcome("r.cf5", FileState::not_installed, "disk full"),
                       outcome("r.bkg", FileState::not_installed, "disk full")}),
         {"Nothing could be installed into \"/z/\".",
          "\"r.cf5\" and \"r.bkg\" were not installed and are still in \"/d/\" (disk full)."}},
        {[] {
             // A lambda builds this report because outcome() cannot set replaced_left. Index 1 is
             // "r.bkg", the name the expected text quotes; reordering the files would put the
             // problem on another file.
             auto r = report(true, {outcome("r.cf5", FileState::installed),
                                    outcome("r.bkg", FileState::installed)});
             r.files[1].replaced_left = "denied";
             return r;
         }(),
         {"Not everything could be installed into \"/z/\".",
          "\"r.bkg\" was installed, but the older one it replaced could not be deleted "
          "(denied); it is still in the Zorvan folder under a hidden name"}},
        {[] {
             // Here the problem belongs to the report as a whole and not to a file: the one file
             // is installed, its config file is rewritten, and still the summary may not be empty.
             auto r = report(true, {outcome("r.cfq", FileState::installed)});
             r.unflushed = "could not flush the folder /z/: I/O error";
             return r;
         }(),
         {"may not survive a power cut", "(could not flush the folder /z/: I/O error)"}},
    };
    for (const auto& c : cases) {
        // The folder is passed as "/d" while the expected texts say "/d/", so the summary has to
        // add the separator it is given.
        const auto summary = install_summary(c.report, "/d", '/');
        for (const auto& part : c.says)
            EXPECT_NE(summary.find(part), std::string::npos) << summary << "\nlacks: " << part;
        EXPECT_EQ(summary.find("()"), std::string::npos) << summary;
    }
}

TEST(CarryOver, EveryTextComesBackAsItWasWhateverItHolds)
{
    // The cases hold what a command line tends to spoil: spaces, quotes, a backslash at the end or
    // before a quote, tabs, bytes that are not valid UTF-8, and empty texts. The list of paths is
    // tried empty, with two entries, and with a line break and an empty entry inside, so a reader
    // that splits on line breaks or drops empty entries fails.
    const CarryOver cases[] = {
        {"C:\\Users\\Ann\\Downloads", "rally.cf6", "C:\\Program Files\\Zorvan\\",
         "C:\\Zorvan\\zorvan.exe", "C:\\Carts\\"},
        {"\\\\server\\share\\dl\\", "a \"b\" c.cfq", "\"C:\\Zorvan\\\"", "\\\"", ""},
        {"/home/ann/Downloads", "caf\xc3\xa9.cfq", " lead and trail ", "\t\x01\xff", "--flag"},
        {"", "", "", "", ""},
        {"C:\\d", "r.cf6", "C:\\z", "p", "c", {"C:\\z\\r.bkg", "C:\\z\\R.BK6"}},
        {"/d", "r.cf6", "/z", "p", "c", {"/z/a b\n\"c\"", ""}},
        {"C:\\d", "r.cf6", "C:\\z", "p", "c", {}, "C:\\Users\\Ann\\Temp\\cfq1.tmp"},
    };
    for (const auto& c : cases) {
        const auto arguments = carry_over_arguments(c);
        ASSERT_EQ(arguments.front(), carry_over_flag);
        // Spaces, tabs, quotes and backslashes are the characters that the usual Windows splitting
        // of a command line treats specially. With none of them in an argument, the arguments need
        // no quoting to arrive whole. The flag at the front is held to the same rule.
        for (const auto& argument : arguments)
            EXPECT_EQ(argument.find_first_of(" \t\"\\"), std::string::npos) << argument;
        const auto back = read_carry_over(arguments);
        // This has to stop the case, since the comparison after it reads through the optional,
        // which is undefined when it is empty.
        ASSERT_TRUE(back.has_value()) << c.file_name;
        EXPECT_EQ(*back, c);
    }
}

TEST(CarryOver, OnlyTheProgramsOwnFormIsRead)
{
    // The sound arguments that the bad ones are made from. Each bad list differs from them in one
    // respect, so a refusal can be put down to that respect.
    const auto good = carry_over_arguments({"C:\\d", "x.cfq", "C:\\z", "p", "c"});
    std::vector<std::vector<std::string>> bad = {
        {},
        {"C:\\Users\\Ann\\Downloads\\rally.cf6"},  // a path, as "Open with" passes
        {good.begin(), good.end() - 1},
    };
    // Each of these spoils the form that "x41" has: a digit short, another first letter, a digit
    // that is not hexadecimal, no first letter, and nothing at all. The other arguments stay
    // sound, so the reader has to check each argument and not just the flag and the count.
    for (const char* broken : {"x4", "y41", "x4g", "41", ""}) {
        auto arguments = good;
        arguments[3] = broken;
        bad.push_back(arguments);
    }
    auto renamed = good;
    renamed[0] = "--install";
    bad.push_back(renamed);
    // "x41" is well formed as an argument, unlike the broken ones above, so it must be refused for
    // the text it carries and not for its spelling.
    auto unended = good;
    unended.back() = "x41";  // a path not ended as each path is
    bad.push_back(unended);
    // One argument too many is refused as well as one too few, which the list without its last
    // argument covers above.
    auto longer = good;
    longer.push_back("x");
    bad.push_back(longer);
    for (const auto& arguments : bad)
        EXPECT_FALSE(read_carry_over(arguments).has_value())
            << (arguments.empty() ? "" : arguments.back());
}

// A view that records what the form does with it.
class RecordingView : public View {
  public:
    // Tests type into the window through this same call, and the form reads the text back with
    // text(). Both sides share the one map, so what the form writes also replaces what a test
    // typed.
    void set_text(ElementId id, const std::string& text) override { texts[id] = text; }
    std::string text(ElementId id) const override
    {
        // A lookup with find, because this method is const and indexing the map would insert an
        // entry. An element nobody has written to reads as empty text.
        const auto found = texts.find(id);
        return found == texts.end() ? std::string() : found->second;
    }
    void set_visible(ElementId, bool) override {}
    void show_centred() override { shown = true; }
    void select_text(ElementId) override {}
    void message(const std::string& text) override
    {
        messages.push_back(text);
        threads.push_back(std::this_thread::get_id());
    }
    // A question goes into the same list as a plain message, so messages.size() counts both, in
    // the order they came. The answer is one fixed value: a test with two questions gives the same
    // answer to both.
    bool ask(const std::string& text, const std::string& act) override
    {
        messages.push_back(text);
        threads.push_back(std::this_thread::get_id());
        acts.push_back(act);
        return answer;
    }
    // Ends are counted and nothing exits, so a test can go on to look at the folders and can tell
    // one end from two.
    void end_program() override { ++ends; }

    std::map<ElementId, std::string> texts;
    std::vector<std::string> messages;
    std::vector<std::string> acts;         // the button that acts, of each question
    std::vector<std::thread::id> threads;  // that each message and question came on
    bool shown = false;
    int ends = 0;
    bool answer = false;  // to every question
};

// A config file and its two companions. The first line, "A", is what the tests that type "P"
// expect to see replaced; the file ends up as "P", "B", "third".
const test::Files rally = {
    {"rally.cf6", "A\r\nB\r\nthird\r\n"},
    {"rally.bkg", "bkg"},
    {"rally.bk6", "bk6"},
};

TEST(FormEnd, ReplacingTheDestinationsFilesEndsWithoutAWord)
{
    test::Download download(rally);
    // Each of the three files gets an older one of the same name at the destination, so each
    // placement is a replacement and the silence expected below covers all of them.
    for (const auto& [name, bytes] : rally)
        download.box.write("zorvan/" + name, "older");
    RecordingView view;
    Form form(view, native_file_system());
    ASSERT_TRUE(form.load({download.box.path("download/rally.cf6")}));
    view.set_text(ElementId::Text1, download.box.path("zorvan"));
    form.click();
    EXPECT_EQ(view.messages, std::vector<std::string>{});
    EXPECT_EQ(view.ends, 1);
    EXPECT_EQ(download.box.read("zorvan/rally.bkg"), "bkg");
}

// A view whose work runs on a thread of its own, as a real window's does; what is posted to it,
// and the end of the work, wait in a queue that the test runs as the window's event loop would.
class AsideView final : public RecordingView {
  public:
    // The join belongs in the destructor's body. Members are destroyed in reverse order, so the
    // queue, the condition and the mutex go before worker_, and a worker still posting would use
    // them after their end. Destroying a thread that is still joinable would also end the whole
    // process. Tests declare the file system and latch before the view, so those outlive the join
    // too.
    ~AsideView() override
    {
        if (worker_.joinable())
            worker_.join();
    }
    void run_aside(std::function<void()> work, std::function<void()> done) override
    {
        // Assigning to a std::thread that is still joinable terminates the process, so the earlier
        // worker is joined first. This happens when a question is answered with yes: the handler
        // that ends the first run starts the second.
        if (worker_.joinable())
            worker_.join();  // it has posted its end, and ends with that
        // The lambda is mutable so that done can be moved out of its capture; in a const one the
        // move would quietly copy. The end is posted after work returns, so it queues behind
        // whatever work posted. An exception that left work would terminate the process, so the
        // form has to catch its own on this thread.
        worker_ = std::thread([this, work = std::move(work), done = std::move(done)]() mutable {
            work();
            post(std::move(done));
        });
    }
    void post(std::function<void()> f) override
    {
        // The worker posts here while the test's thread takes from the queue, so both hold the
        // mutex. The notification matters when the loop is already waiting on an empty queue.
        const std::lock_guard lock(mutex_);
        queue_.push_back(std::move(f));
        posted_.notify_all();
    }
    // This list has no lock, and run_while_busy() reads it on the test's thread. The form
    // therefore has to change the busy state from that thread, through a posted call when the news
    // comes from the worker.
    void set_busy(bool on) override { busy.push_back(on); }
    void show_progress(std::uint64_t done, std::uint64_t total) override
    {
        progress.emplace_back(done, total);
        // The thread is noted beside the amounts, in the list that messages and questions use, so
        // one check can cover all three.
        threads.push_back(std::this_thread::get_id());
    }
    // Before the first change the list is empty and the window counts as not busy; without that
    // check back() would be undefined.
    bool is_busy() const { return !busy.empty() && busy.back(); }
    // Runs what is posted until the window is no longer busy.
    void run_while_busy()
    {
        while (is_busy()) {
            std::unique_lock lock(mutex_);
            // The condition is tested before sleeping, so a call posted before this point is not
            // missed. There is no time limit: an install that ends without clearing the busy state
            // leaves the test waiting here.
            posted_.wait(lock, [this] { return !queue_.empty(); });
            auto f = std::move(queue_.front());
            queue_.pop_front();
            // The lock is given up before the call runs. The call may post again, which would lock
            // the same mutex twice on one thread, or may start new work, which joins a worker that
            // could itself be waiting to post.
            lock.unlock();
            f();
        }
    }

    std::vector<bool> busy;  // each change, in order
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;

  private:
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
};

// Holds the install's thread at the first call for which `at` says so, until released.
struct Latch {
    // Set this before the file system is used, since hold() asks it at each call until it has held
    // one, including the calls made while the form loads. An empty function would throw there.
    std::function<bool(const char* operation, const std::string& path)> at;
    std::promise<void> reached;
    std::promise<void> released;
    bool held = false;
    bool hold(const char* operation, const std::string& path)
    {
        // held is tested first because a promise can be fulfilled once only: a second match would
        // make set_value throw. After the one stop, all later calls pass straight through.
        if (held || !at(operation, path))
            return false;
        held = true;
        // The signal comes before the wait, which is the whole handshake: the test waits for
        // reached, does what it wants while the install stands still, then fulfils released. In
        // the other order both threads would wait for each other.
        reached.set_value();
        released.get_future().wait();
        return false;  // the call goes on as it would
    }
};

TEST(FormAside, EscBeforeTheFirstFileIsPlacedTakesTheInstallBackAndCloses)
{
    const struct {
        const char* title;
        const char* held_at;  // the operation, on a staged name in the Zorvan folder
    } cases[] = {
        {"while a companion is staged", "move"},
        {"while the record is written", "create"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        test::Download download(rally);
        for (const auto& [name, bytes] : rally)
            download.box.write("zorvan/" + name, "older");
        const std::string zorvan = download.box.folder("zorvan");
        Latch latch;
        // The folder text ends with its separator, so the prefix matches names beginning with
        // ".cfq-" directly inside the Zorvan folder. The operation then picks the moment: a "move"
        // for a companion, a "create" for the record.
        latch.at = [&](const char* operation, const std::string& path) {
            return std::string(operation) == c.held_at && path.starts_with(zorvan + ".cfq-");
        };
        test::FaultyFileSystem fs(native_file_system());
        fs.fail_if = [&](const char* operation, const std::string& path) {
            return latch.hold(operation, path);
        };
        AsideView view;
        Form form(view, fs);
        ASSERT_TRUE(form.load({download.box.path("download/rally.cf6")}));
        view.set_text(ElementId::Text1, download.box.path("zorvan"));
        // Taken after loading and just before the click, so the comparison at the end measures the
        // install alone. It covers the whole sandbox: older files must be back, downloads
        // untouched, and no staged file or record left over.
        const auto before = download.box.snapshot();
        form.click();
        // Without this wait the cancel could come before the install has begun or after it has
        // finished, and the result would depend on timing.
        latch.reached.get_future().wait();
        ASSERT_TRUE(view.cancelled);
        view.cancelled();
        view.cancelled();  // pressed again: the same
        latch.released.set_value();
        view.run_while_busy();
        // One change to busy and one back: the cancelled install is not started a second time, and
        // the window is released before it closes.
        EXPECT_EQ(view.busy, (std::vector<bool>{true, false}));
        EXPECT_EQ(view.messages, std::vector<std::string>{});
        EXPECT_EQ(view.ends, 1);
        EXPECT_EQ(download.box.snapshot(), before);
    }
}

TEST(FormAside, EscAfterTheFirstFileIsPlacedIsIgnoredAndTheInstallFinishes)
{
    test::Download download(rally);
    const std::string second = download.box.path("zorvan/rally.bk6");
    Latch latch;
    // The stop is at the move onto the second companion's final name, not onto a staged one. By
    // then "rally.bkg" stands under its own name, which is checked below, so the install is past
    // the point where it can be cancelled.
    latch.at = [&](const char* operation, const std::string& path) {
        return std::string(operation) == "move" && path == second;
    };
    test::FaultyFileSystem fs(native_file_system());
    fs.fail_if = [&](const char* operation, const std::string& path) {
        return latch.hold(operation, path);
    };
    AsideView view;
    Form form(view, fs);
    ASSERT_TRUE(form.load({download.box.path("download/rally.cf6")}));
    view.set_text(ElementId::Text1, download.box.path("zorvan"));
    form.click();
    latch.reached.get_future().wait();
    EXPECT_TRUE(download.box.exists("zorvan/rally.bkg"));  // the first is in its place
    view.cancelled();
    // The first install is still held on its thread, so this click arrives while the window is
    // busy. If it started another run, run_aside() would wait to join a worker that is still held,
    // and the test would hang.
    form.click();  // Install pressed again meanwhile: nothing
    latch.released.set_value();
    view.run_while_busy();
    EXPECT_EQ(view.messages, std::vector<std::string>{});
    EXPECT_EQ(view.ends, 1);
    // The snapshot is of the whole sandbox, so this also says that the download folder holds no
    // file any more and that no staged file, lock or record is left.
    EXPECT_EQ(download.box.snapshot(), (test::Files{{"zorvan/rally.cf6", rally.at("rally.cf6")},
                                                    {"zorvan/rally.bkg", "bkg"},
                                                    {"zorvan/rally.bk6", "bk6"}}));
}

// An install that takes longer than the delay shows its progress, on the window's thread; the
// question before deleting for good is asked there too, and its answer installs aside again.
TEST(FormAside, ProgressAndQuestionsComeOnTheWindowsThread)
{
    test::Download download(rally);
    download.box.write("zorvan/rally.bkg", "older");
    const std::string older = download.box.path("zorvan/rally.bkg");
    const std::string config = download.box.path("download/rally.cf6");
    test::FaultyFileSystem fs(native_file_system());
    // Kept so that the delay below strikes on the worker alone. The form may open the same config
    // file on the window's thread too, and sleeping there would slow the test without making the
    // install itself slow.
    const auto window_thread = std::this_thread::get_id();
    fs.fail_if = [&](const char* operation, const std::string& path) {
        const std::string what = operation;
        // The install, once asked, is slow to open the config file for its rewrite.
        if (what == "open" && path == config && std::this_thread::get_id() != window_thread)
            std::this_thread::sleep_for(progress_delay + std::chrono::milliseconds(100));
        // Failing this one question for the older file makes it a file that no trash will take,
        // which is what leads the form to ask before deleting.
        return what == "ask the trash about" && path == older;
    };
    AsideView view;
    view.answer = true;
    Form form(view, fs);
    ASSERT_TRUE(form.load({config}));
    view.set_text(ElementId::Text1, download.box.path("zorvan"));
    form.click();
    view.run_while_busy();
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.acts, std::vector<std::string>{"&Delete for good"});
    // Two runs: the first stops to ask and ends, the question is put while the window is not busy,
    // and the yes starts the second, which installs. A single pair would mean that the question
    // was asked in the middle of a run.
    EXPECT_EQ(view.busy, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(view.ends, 1);
    EXPECT_EQ(download.box.read("zorvan/rally.bkg"), "bkg");
    ASSERT_FALSE(view.progress.empty());
    for (const auto& [done, total] : view.progress)
        EXPECT_LE(done, total);
    // The last report has to show something done. Reports of zero throughout would satisfy the
    // check on each pair above and still tell the user nothing.
    EXPECT_GT(view.progress.back().first, 0u);
    for (const auto& thread : view.threads)
        EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST(FormAside, AnInstallThatThrowsOnItsThreadIsReportedOnTheWindowsThread)
{
    test::Download download(rally);
    test::FaultyFileSystem fs(native_file_system());
    AsideView view;
    Form form(view, fs);
    ASSERT_TRUE(form.load({download.box.path("download/rally.cf6")}));
    view.set_text(ElementId::Text1, download.box.path("zorvan"));
    const auto before = download.box.snapshot();
    // Counted from the calls already made, because loading has used some. The third call of the
    // install comes before any file has changed, as the snapshot at the end confirms; a later call
    // might leave files moved, so the number matters.
    fs.throw_at(fs.calls() + 3);
    form.click();
    view.run_while_busy();
    ASSERT_TRUE(fs.fault_injected());
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_TRUE(view.messages[0].starts_with("The install stopped before it was done (there was "
                                             "not enough memory)."))
        << view.messages[0];
    EXPECT_EQ(view.threads, std::vector<std::thread::id>{std::this_thread::get_id()});
    // A throw ends the program even though nothing was changed, unlike a step that reports
    // failure, after which the window stays open.
    EXPECT_EQ(view.ends, 1);
    EXPECT_EQ(download.box.snapshot(), before);
}

// Enter before anything was typed: the example text is not taken for a path.
TEST(FormSays, TheExampleTextAsksForTheZorvanFolderFirst)
{
    test::Download download(rally);
    const auto before = download.box.snapshot();
    RecordingView view;
    Form form(view, native_file_system());
    // Settings are pointed at a name in the sandbox that the test does not create, so a folder
    // remembered on the machine running the tests cannot replace the example text. It has to be
    // done before load().
    form.settings = Settings(download.box.path("no settings"));
    ASSERT_TRUE(form.load({download.box.path("download/rally.cf6")}));
    const std::string example = view.text(ElementId::Text1);
    ASSERT_TRUE(example.starts_with("For example - ")) << example;
    form.click();
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_TRUE(view.messages[0].starts_with("Type the Zorvan folder first: \"" + example + "\""))
        << view.messages[0];
    // The example is recognised as an example and gets its own message; it is not also criticised
    // as a path that is not a full one.
    EXPECT_EQ(view.messages[0].find("full path."), std::string::npos) << view.messages[0];
    EXPECT_EQ(view.ends, 0);
    EXPECT_EQ(view.text(ElementId::Text1), example);
    EXPECT_EQ(download.box.snapshot(), before);
}

// A step that fails on a name of the install's own (a staged file) or on the older file names
// the user's file in the Zorvan folder; with nothing changed, the window stays.
TEST(FormSays, AFailureNamesTheUsersFileWhereItIsAndTheWindowStays)
{
    // A '#' in an expected text stands for the download folder, whose path is known only when the
    // case runs. staged selects which name the failure strikes, and kind whether it counts as a
    // file in use or a plain failure.
    const struct {
        const char* title;
        bool staged;  // else the older file in the Zorvan folder
        ErrorKind kind;
        const char* says;
    } cases[] = {
        {"staged, in use", true, ErrorKind::in_use,
         "\"rally.bkg\" in the Zorvan folder is in use by another program: close the program "
         "that has it open, then press Install again)."},
        {"staged, refused", true, ErrorKind::failed,
         "\"rally.bkg\" was not installed and is still in \"#\" (it could not be written into "
         "the Zorvan folder: it refused)."},
        {"older, in use", false, ErrorKind::in_use,
         "\"rally.bkg\" in the Zorvan folder is in use by another program: close the program"},
        {"older, no reason", false, ErrorKind::failed,
         "(the older \"rally.bkg\" in the Zorvan folder could not be replaced)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        test::Download download(rally);
        if (!c.staged)
            download.box.write("zorvan/rally.bkg", "older");
        const std::string zorvan = download.box.folder("zorvan");
        test::FaultyFileSystem fs(native_file_system());
        // The reason follows the case: the in-use text, "it refused", or nothing. The empty one
        // checks that the message leaves the reason out and shows no empty parentheses.
        fs.fault_kind = c.kind;
        fs.fault_reason = c.kind == ErrorKind::in_use ? "it is in use by another program"
                          : c.staged                  ? "it refused"
                                                      : "";
        fs.fail_if = [&](const char* operation, const std::string& path) {
            const std::string what = operation;
            if (c.staged)
                return what == "move" && path.starts_with(zorvan + ".cfq-");
            return what == "move" && path == zorvan + "rally.bkg";
        };
        const auto before = download.box.snapshot();
        RecordingView view;
        Form form(view, fs);
        ASSERT_TRUE(form.load({download.box.path("download/rally.cf6")}));
        view.set_text(ElementId::Text1, download.box.path("zorvan"));
        form.click();
        ASSERT_EQ(view.messages.size(), 1u);
        const std::string& said = view.messages[0];
        std::string says = c.says;
        for (const auto& [mark, folder] :
             {std::pair{'@', zorvan}, std::pair{'#', download.box.folder("download")}})
            if (const auto at = says.find(mark); at != std::string::npos)
                says.replace(at, 1, folder);
        EXPECT_NE(said.find(says), std::string::npos) << said << "\nlacks: " << says;
        EXPECT_TRUE(said.starts_with("Nothing could be installed into \"" + zorvan + "\"."))
            << said;
        // The call that failed may have been on a staged name, which means nothing to the user.
        // The message has to translate it to "rally.bkg" and keep the name out.
        EXPECT_EQ(said.find(".cfq-"), std::string::npos) << said;
        EXPECT_EQ(said.find("()"), std::string::npos) << said;
        EXPECT_EQ(view.ends, 0);
        EXPECT_EQ(download.box.snapshot(), before);
    }
}

// Another program saves the config file while the install runs, just before the rewrite takes
// its place: nothing moves, the window says so and stays, showing what the file holds now.
TEST(FormSays, AConfigFileSavedWhileInstallingKeepsTheWindowWithWhatItHoldsNow)
{
    test::Download download(rally);
    const std::string config = download.box.path("download/rally.cf6");
    test::FaultyFileSystem fs(native_file_system());
    bool saved = false;
    fs.fail_if = [&](const char* operation, const std::string& path) {
        // The flag lets this happen once. Without it the second click below would meet another
        // save at the same step and fail again.
        if (!saved && std::string(operation) == "replace" && path == config) {
            saved = true;
            // Written under another name and then renamed over the config file, so the path leads
            // to a different file with whole contents, as when an editor saves by replacing. The
            // hook returns false throughout: the replace itself is not made to fail, it has to
            // notice the change.
            download.box.write("download/rally.cf6~", "E\r\nF\r\nthird\r\n");
            std::filesystem::rename(config + "~", config);
        }
        return false;
    };
    RecordingView view;
    Form form(view, fs);
    ASSERT_TRUE(form.load({config}));
    view.set_text(ElementId::Text1, download.box.path("zorvan"));
    view.set_text(ElementId::Text3, "P");
    form.click();
    ASSERT_TRUE(saved);
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_NE(view.messages[0].find("\"rally.cf6\" was not installed and is still in \"" +
                                    download.box.folder("download") +
                                    "\" (it changed while installing"),
              std::string::npos)
        << view.messages[0];
    EXPECT_EQ(view.ends, 0);
    EXPECT_EQ(download.box.read("download/rally.cf6"), "E\r\nF\r\nthird\r\n");
    EXPECT_EQ(download.box.snapshot("zorvan"), test::Files{});
    // What was typed stays; Install again writes it into the file as it is now.
    EXPECT_EQ(view.text(ElementId::Text3), "P");
    // The file now begins with "E", "F" and the typed "P" replaces the first line, giving "P",
    // "F", "third". An install working from what it read at the start would bring back "B" and
    // lose the other program's change.
    form.click();
    EXPECT_EQ(view.ends, 1);
    EXPECT_EQ(download.box.read("zorvan/rally.cf6"), "P\r\nF\r\nthird\r\n");
}

TEST(FormAsks, WhereNoTrashTakesAFileNoKeepsItAndYesReplacesIt)
{
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        test::Download download(rally);
        download.box.write("zorvan/rally.bkg", "older");
        const std::string older = download.box.path("zorvan/rally.bkg");
        test::FaultyFileSystem fs(native_file_system());
        // Only the question about the older file fails; the later calls work. So the yes pass can
        // show the replacement going through, and the no pass that nothing had been changed before
        // the question.
        fs.fail_if = [&](const char* operation, const std::string& path) {
            return std::string(operation) == "ask the trash about" && path == older;
        };
        const auto before = download.box.snapshot();
        RecordingView view;
        view.answer = yes;
        Form form(view, fs);
        ASSERT_TRUE(form.load({download.box.path("download/rally.cf6")}));
        view.set_text(ElementId::Text1, download.box.path("zorvan"));
        form.click();
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_NE(view.messages[0].find("deleted for good"), std::string::npos);
        EXPECT_EQ(view.acts, std::vector<std::string>{"&Delete for good"});
        EXPECT_NE(
            view.messages[0].find("\"rally.bkg\" in \"" + download.box.folder("zorvan") + "\""),
            std::string::npos)
            << view.messages[0];
        // "rally.bk6" has no older file at the destination, so nothing of that name would be
        // deleted and the question must not mention it.
        EXPECT_EQ(view.messages[0].find("rally.bk6"), std::string::npos) << view.messages[0];
        if (yes) {
            EXPECT_EQ(view.ends, 1);
            EXPECT_EQ(download.box.read("zorvan/rally.bkg"), "bkg");
        } else {
            EXPECT_EQ(view.ends, 0);  // the window stays, with what was typed
            EXPECT_EQ(download.box.snapshot(), before);
        }
    }
}

TEST(FormAsks, WhereTheFolderTakesNoFileTheQuestionComesFirstAndItsAnswerIsCarried)
{
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        test::Download download(rally);
        download.box.write("zorvan/rally.bkg", "older");
        const std::string older = download.box.path("zorvan/rally.bkg");
        // Both asking about the trash and using it fail for the older file, so no route to the
        // trash is left. The same function serves the first run and the elevated one, which
        // therefore meet the same conditions.
        auto no_trash = [&](const char* operation, const std::string& path) {
            const std::string what = operation;
            return path == older && (what == "ask the trash about" || what == "put into the trash");
        };
        test::FaultyFileSystem faulty(native_file_system());
        faulty.fail_if = no_trash;
        // The strict file system sits on top of the faulty one. It refuses new files in the
        // protected folder itself and passes the trash calls down to where they are made to fail.
        test::StrictWindowsFileSystem fs(faulty);
        fs.protect_folder(download.box.folder("zorvan"));
        RecordingView view;
        view.answer = yes;
        Form form(view, fs);
        std::optional<CarryOver> carried;
        // Stands in for starting the elevated program: it keeps what would be handed over and
        // reports success, so the test can play the second run itself.
        form.elevate = [&](const CarryOver& typed) {
            carried = typed;
            return Elevation::started;
        };
        ASSERT_TRUE(form.load({download.box.path("download/rally.cf6")}));
        view.set_text(ElementId::Text1, download.box.path("zorvan"));
        form.click();
        ASSERT_FALSE(view.messages.empty());
        EXPECT_NE(view.messages[0].find("deleted for good"), std::string::npos) << view.messages[0];
        if (!yes) {
            // The refusal settles the matter. Offering to install as administrator after a no
            // would lead to the deletion the user has just declined.
            EXPECT_EQ(view.messages.size(), 1u);  // no offer to install as administrator
            EXPECT_FALSE(carried);
            EXPECT_EQ(download.box.read("zorvan/rally.bkg"), "older");
            continue;
        }
        ASSERT_EQ(view.messages.size(), 2u);
        EXPECT_NE(view.messages[1].find("administrator"), std::string::npos) << view.messages[1];
        ASSERT_TRUE(carried);
        EXPECT_EQ(carried->may_delete, std::vector<std::string>{older});

        // The run as administrator asks nothing again and installs.
        test::FaultyFileSystem elevated_fs(native_file_system());
        // This file system has no protected folder, as for an administrator, but still no trash.
        // The new view answers no by default, so if the permission to delete were lost on the way,
        // the form would ask again and the older file would stay.
        elevated_fs.fail_if = no_trash;
        RecordingView elevated_view;
        Form elevated(elevated_view, elevated_fs);
        ASSERT_TRUE(elevated.load({download.box.path("download/rally.cf6")}));
        // The texts go through the arguments and back, as they would between two processes, so a
        // permission that is set but not written into the arguments would show up here.
        elevated.install_carried(*read_carry_over(carry_over_arguments(*carried)));
        EXPECT_EQ(elevated_view.messages, std::vector<std::string>{});
        EXPECT_EQ(elevated_view.ends, 1);
        EXPECT_EQ(download.box.read("zorvan/rally.bkg"), "bkg");
    }
}

// Another install into the Zorvan folder, or (where the platform locks a folder itself) from
// the download folder: the window names which, and stays.
TEST(FormAsks, AnotherInstallIntoTheFolderKeepsTheWindowOpen)
{
    for (const bool from_download : {false, true}) {
        if (from_download && native_file_system().separator() != '/')
            continue;  // Windows: no lock of a folder itself
        SCOPED_TRACE(from_download ? "from the download folder" : "into the Zorvan folder");
        test::Download download(rally);
        // The lock is held for as long as this variable lives, so it has to stay in scope until
        // the form has tried to install. It stands in for the other install.
        auto held = from_download ? native_file_system().lock_folder(download.box.path("download"))
                                  : native_file_system().lock_file(download.box.folder("zorvan") +
                                                                   std::string(lock_file_name));
        // Two checks: the call may fail, and a call that succeeds may still give no lock. Without
        // a real lock the form would simply install and the test would say nothing about waiting.
        ASSERT_TRUE(held && *held);
        RecordingView view;
        Form form(view, native_file_system(), 0, std::chrono::milliseconds(0));
        ASSERT_TRUE(form.load({download.box.path("download/rally.cf6")}));
        view.set_text(ElementId::Text1, download.box.path("zorvan"));
        form.click();
        ASSERT_EQ(view.messages.size(), 1u);
        const std::string said =
            from_download ? "Another install from the folder \"" + download.box.folder("download")
                          : "Another install into the folder";
        EXPECT_NE(view.messages[0].find(said), std::string::npos) << view.messages[0];
        EXPECT_EQ(view.ends, 0);
        EXPECT_TRUE(download.box.exists("download/rally.bkg"));
    }
}

// A record in the Zorvan folder that this installer did not write (one unpacked there from an
// archive, say) is not acted on: the window says so, naming the folder, and stays.
TEST(FormSays, ARecordNotWrittenByThisInstallerIsNamedAndTheWindowStays)
{
    test::Download download(rally);
    const std::string zorvan = download.box.folder("zorvan");
    // The text has the shape of a record of two files, but the test wrote it, not an install. A
    // form that trusted its shape would start moving or removing files by the names in it; the
    // snapshot taken afterwards shows that even the record stays as it was.
    const std::string planted = "cfq install record 2\ndownload " +
                                download.box.folder("download") +
                                "\nfile\ntarget rally.bkg\nsource rally.bkg\nstaged "
                                "..\\s..\\sexample\ncopied 1\nidentity 1 1 1\n"
                                "source-identity 1 1 1\nreplaced -\naside \\e\ntrash -\n"
                                "file\ntarget rally.cf6\nsource rally.cf6\nstaged \\e\n"
                                "copied 0\nidentity 2 2 2\nsource-identity 2 2 2\n"
                                "replaced -\naside \\e\ntrash -\nend\n";
    download.box.write("zorvan/.cfq-record", planted);
    const auto before = download.box.snapshot();
    RecordingView view;
    Form form(view, native_file_system(), 0, std::chrono::milliseconds(0));
    ASSERT_TRUE(form.load({download.box.path("download/rally.cf6")}));
    view.set_text(ElementId::Text1, download.box.path("zorvan"));
    form.click();
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_NE(view.messages[0].find("not written by this installer for this user"),
              std::string::npos)
        << view.messages[0];
    EXPECT_NE(view.messages[0].find("\"" + zorvan + "\""), std::string::npos) << view.messages[0];
    EXPECT_EQ(view.ends, 0);
    EXPECT_EQ(download.box.snapshot(), before);
}

// A folder under the lock file's name is named as what is in the way, not as a folder the user
// may not write to, and the window stays with what was typed.
// What is under the lock file's name is named, not the folder's rights: a folder, or a file that
// cannot be opened (as Windows refuses one it may not open, which root under Wine or Linux can
// open: made through the file system's seam).
TEST(FormAsks, WhatIsUnderTheLockFilesNameIsNamedAndTheWindowStays)
{
    const std::string unopened = "a file that cannot be opened has its name (Access is denied)";
    for (const bool folder : {true, false}) {
        SCOPED_TRACE(folder ? "a folder" : "a file that cannot be opened");
        test::Download download(rally);
        const std::string lock = download.box.path("zorvan/" + std::string(lock_file_name));
        test::FaultyFileSystem fs(native_file_system());
        // The folder is a real one, so the platform's own locking meets it. The unopened file is
        // imitated by failing the "lock" call on that exact path, with the reason that the message
        // must then repeat.
        if (folder) {
            download.box.make_folder("zorvan/" + std::string(lock_file_name));
        } else {
            fs.fault_reason = unopened;
            fs.fail_if = [&](const char* operation, const std::string& path) {
                return std::string(operation) == "lock" && path == lock;
            };
        }
        RecordingView view;
        Form form(view, fs, 0, std::chrono::milliseconds(0));
        ASSERT_TRUE(form.load({download.box.path("download/rally.cf6")}));
        view.set_text(ElementId::Text1, download.box.path("zorvan"));
        form.click();
        ASSERT_EQ(view.messages.size(), 1u);
        const std::string& said = view.messages[0];
        EXPECT_NE(said.find("lock file \".cfq-lock\""), std::string::npos) << said;
        EXPECT_NE(said.find(folder ? "a folder has its name" : unopened), std::string::npos)
            << said;
        // Blaming the folder's rights would send the user to look in the wrong place, as the
        // folder does accept files; it is one name in it that is taken.
        EXPECT_EQ(said.find("may not create files"), std::string::npos) << said;
        EXPECT_EQ(view.ends, 0);
        EXPECT_TRUE(download.box.exists("download/rally.bkg"));
    }
}

// Every call the form makes to the file system in turn runs out of memory.
TEST(FormExceptions, AStartupThatThrowsIsReportedAndEndsTheProgram)
{
    // Each pass builds everything anew and lets a later call throw. The loop needs no known number
    // of calls: it ends at the first pass whose call number is beyond what loading makes, and that
    // pass must load normally.
    for (std::size_t call = 1;; ++call) {
        test::Download download(rally);
        test::FaultyFileSystem fs(native_file_system());
        fs.throw_at(call);
        RecordingView view;
        Form form(view, fs);
        const bool loaded = form.load({download.box.path("download/rally.cf6")});
        if (!fs.fault_injected()) {
            EXPECT_TRUE(loaded);
            // A pass that ends at the first call would mean that no call had been made to throw
            // and the test had checked nothing.
            EXPECT_GT(call, 1u);
            break;
        }
        EXPECT_FALSE(loaded) << call;
        // The window must not appear for a program that is about to end; the message is all the
        // user sees.
        EXPECT_FALSE(view.shown) << call;
        EXPECT_EQ(view.ends, 1) << call;
        ASSERT_EQ(view.messages.size(), 1u) << call;
        EXPECT_EQ(view.messages[0], "The installer could not start (there was not enough memory).");
    }
}

TEST(FormExceptions, AnInstallThatThrowsIsReportedAndLosesNoFile)
{
    for (std::size_t call = 1;; ++call) {
        test::Download download(rally);
        test::FaultyFileSystem fs(native_file_system());
        RecordingView view;
        Form form(view, fs);
        ASSERT_TRUE(form.load({download.box.path("download/rally.cf6")}));
        view.set_text(ElementId::Text1, download.box.path("zorvan"));
        view.set_text(ElementId::Text3, "P");
        // Counted from the calls that loading has already made, so the first pass strikes the
        // first call of the install. Setting it before load() would break the start-up instead.
        fs.throw_at(fs.calls() + call);
        form.click();
        if (!fs.fault_injected()) {
            EXPECT_TRUE(view.messages.empty());
            EXPECT_GT(call, 1u);
            break;
        }
        EXPECT_EQ(view.ends, 1) << call;
        ASSERT_EQ(view.messages.size(), 1u) << call;
        const auto& said = view.messages[0];
        EXPECT_TRUE(said.starts_with("The install stopped before it was done (there was not "
                                     "enough memory). No file has been lost"))
            << said;
        EXPECT_NE(said.find(download.box.folder("download")), std::string::npos) << said;

        // Each file whole, old or new, in one folder or the other (or in both, when the stop
        // came before its source was removed); a temporary file left behind is none of them.
        const std::map<std::string, std::vector<std::string>> whole = {
            {"rally.cf6", {rally.at("rally.cf6"), "P\r\nB\r\nthird\r\n"}},
            {"rally.bkg", {"bkg"}},
            {"rally.bk6", {"bk6"}},
        };
        std::map<std::string, int> copies;
        for (const auto& [path, bytes] : download.box.snapshot()) {
            // Cuts the folder off, so "zorvan/rally.bkg" and "download/rally.bkg" both count as
            // "rally.bkg". Names that begin with a dot are passed over next, which leaves out the
            // install's own files.
            const auto name = path.substr(path.find('/') + 1);
            if (name.starts_with("."))
                continue;
            ASSERT_TRUE(whole.contains(name)) << path;
            EXPECT_TRUE(std::ranges::count(whole.at(name), bytes) == 1)
                << path << " holds " << bytes << ", call " << call;
            ++copies[name];
        }
        // All three names must have turned up somewhere. How many copies each has is not checked,
        // because two are allowed when the stop came between copying a file and removing its
        // source.
        EXPECT_EQ(copies.size(), whole.size()) << call;
    }
}

// What every message to the user must be, whatever it says: the platform's word for its trash,
// parentheses that never nest, the download and the Zorvan folder (and one that all its files
// share) named once each, and one file
// spoken of as one, several as several.
void expect_plain_words(const std::string& said, char separator,
                        std::initializer_list<std::string> folders)
{
    // The depth after each character must stay 0 or 1: "(busy)" goes to 1 and back, while "(a
    // (b))" reaches 2 and fails, and a closing parenthesis without its opening gives -1.
    int depth = 0;
    for (const char c : said) {
        depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        EXPECT_LE(depth, 1) << "parentheses inside parentheses: " << said;
        EXPECT_GE(depth, 0) << said;
    }
    EXPECT_EQ(said.find("()"), std::string::npos) << said;
    std::string lower = said;
    // The lambda takes an unsigned char because tolower is undefined for negative values, and
    // bytes above 127 in a path can be negative as plain char.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // A backslash means Windows, where the word must be Recycle Bin, so "trash" is the wrong one
    // there, and the other way round elsewhere. The whole message is searched, paths included, so
    // a folder with the wrong word in its name would fail too.
    const char* other_word = separator == '\\' ? "trash" : "recycle bin";
    EXPECT_EQ(lower.find(other_word), std::string::npos) << "the other platform's word: " << said;
    EXPECT_EQ(lower.find("takes no file"), std::string::npos) << said;
    for (const auto& named : folders) {
        // The quotes are part of what is looked for, so a longer path that begins with this folder
        // does not count as naming it. A message that leaves the folder out is fine; the limit is
        // once.
        const std::string folder = "\"" + named + "\"";
        if (const auto first = said.find(folder); first != std::string::npos) {
            EXPECT_EQ(said.find(folder, first + 1), std::string::npos) << "named twice: " << said;
        }
    }
    // The names a sentence begins with, and what it says of them.
    std::size_t line_start = 0;
    while (line_start < said.size()) {
        // find gives npos on a last line without a line break, and min turns that into the end of
        // the text, so the last line is checked as well and the loop ends.
        const auto line_end = std::min(said.find('\n', line_start), said.size());
        const std::string line = said.substr(line_start, line_end - line_start);
        line_start = line_end + 1;
        for (const auto& [one, several] :
             {std::pair{" was not installed", " were not installed"},
              std::pair{" is still there too", " are still there too"}}) {
            for (const auto& [verb, plural] : {std::pair{one, false}, std::pair{several, true}}) {
                const auto at = line.find(verb);
                if (at == std::string::npos || line.front() != '"')
                    continue;
                // Names stand in quotes, two marks each, so halving the marks before the verb
                // counts them. With "r.cf5" and "r.bkg" before " were not installed" there are 4
                // marks, hence 2 names, and the plural is right; " was not installed" after them
                // would fail. Lines that do not begin with a quoted name are skipped.
                const auto names = std::ranges::count(line.substr(0, at), '"') / 2;
                EXPECT_EQ(names > 1, plural) << line;
            }
        }
    }
}

// A config file with no companions, so that messages about a single file come up and their
// singular forms are tested beside the plurals of the three-file download.
const test::Files one_file = {{"solo.cfq", "A\r\nB\r\n"}};

// Each call of an install fails in turn, as a failed step or a file in use, for a download of
// one file and one of three, each replacing older files in the Zorvan folder.
TEST(FormWords, EveryMessageAnInstallGivesIsInThePlatformsPlainWords)
{
    const char separator = native_file_system().separator();
    std::size_t messages = 0;
    for (const test::Files* files : {&one_file, &rally}) {
        for (const ErrorKind kind : {ErrorKind::failed, ErrorKind::in_use}) {
            for (std::size_t call = 1;; ++call) {
                SCOPED_TRACE(files->begin()->first + " call " + std::to_string(call));
                test::Download download(*files);
                for (const auto& [name, bytes] : *files)
                    download.box.write("zorvan/" + name, "older");
                test::FaultyFileSystem fs(native_file_system());
                fs.fault_kind = kind;
                RecordingView view;
                Form form(view, fs);
                form.settings = Settings(download.box.path("no settings"));
                ASSERT_TRUE(form.load({download.box.path("download/" + files->begin()->first)}));
                view.set_text(ElementId::Text1, download.box.path("zorvan"));
                // Set after loading, so the failures fall on the install alone, and a failed
                // start-up does not get in the way.
                fs.fail_at(fs.calls() + call);
                form.click();
                // The messages are checked before the loop may end, so the last pass, in which no
                // call fails, has its messages checked too.
                for (const auto& said : view.messages)
                    expect_plain_words(
                        said, separator,
                        {download.box.folder("download"), download.box.folder("zorvan")});
                messages += view.messages.size();
                if (!fs.fault_injected())
                    break;  // every call of the install has failed once
            }
        }
    }
    // Guards the test itself: if no failure had produced a message, the checks above would have
    // run on nothing and passed.
    EXPECT_GT(messages, 0u);
}

// The question before files would be deleted for good, in each platform's words.
TEST(FormWords, TheQuestionSaysItOrThemAndNamesASharedFolderOnce)
{
    // The separator is an argument of deletion_question(), so the words of both platforms are
    // tested on whichever one runs the tests.
    for (const char separator : {'/', '\\'}) {
        const std::string z = separator == '/' ? "/z/" : "F:\\Z\\";
        const std::string y = separator == '/' ? "/y/" : "F:\\Y\\";
        const struct {
            std::vector<std::string> paths;
            bool several;
            int folder_named;  // times "z" is named
        } cases[] = {
            {{z + "a.cf6"}, false, 1},
            {{z + "a.cf6", z + "a.bkg"}, true, 1},
            {{z + "a.cf6", y + "a.bkg"}, true, 1},
        };
        // The third case has files in two folders. The plural has to follow the number of files
        // and not the number of folders, and the first folder is still named once.
        for (const auto& c : cases) {
            const std::string asked = deletion_question(c.paths, separator);
            SCOPED_TRACE(asked);
            expect_plain_words(asked, separator, {z});
            // Counts each place where the part occurs. The pronouns are passed with a space on
            // both sides, so " it " is not found inside another word, nor directly before a full
            // stop.
            const auto count = [&](const std::string& part) {
                std::size_t n = 0;
                for (auto at = asked.find(part); at != std::string::npos;
                     at = asked.find(part, at + 1))
                    ++n;
                return n;
            };
            EXPECT_EQ(count("\"" + z + "\""), std::size_t(c.folder_named));
            EXPECT_EQ(count(" they "), c.several ? 1u : 0u);
            EXPECT_EQ(count(" them "), c.several ? 1u : 0u);
            // For one file the question uses " it " twice, where the plural has one " they " and
            // one " them ". Rewording the question means adjusting these numbers.
            EXPECT_EQ(count(" it "), c.several ? 0u : 2u);
            EXPECT_NE(asked.find(separator == '/' ? "The trash" : "The Recycle Bin"),
                      std::string::npos);
            // Cutting by the length of z works for paths in y too, because the two folder texts
            // are equally long: "/y/a.bkg" without its first 3 characters is "a.bkg". Keep the
            // lengths equal if either is changed.
            for (const auto& path : c.paths)
                EXPECT_NE(asked.find(path.substr(z.size())), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace cfq::window
