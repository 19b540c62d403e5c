// The window's Load and Click over any view, and the summary of what an install left undone.
#include "window/form.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <new>
#include <tuple>
#include <utility>

#include "core/config/command_line.h"
#include "core/config/folder_text.h"
#include "core/config/location.h"
#include "core/install/user_files.h"

namespace cfq::window {

// Takes the window from start-up to its end, working through a View and a FileSystem. Loading
// reads the config file and fills the fields; a press of Install builds a request from them, runs
// the install and then either ends the program or leaves the window open for another try. What was
// last read stays in preview_, program_ and cartridge_, and edits are recognised by comparing the
// fields with it, so loading has to come first. Where the folder takes no file, the typed texts
// can be handed to a second run, which installs them through install_carried.
static_assert([] {
    // Each element's id must equal its place in the table, so that an id can serve as an index; a
    // row out of order stops the build.
    for (std::size_t i = 0; i < elements.size(); ++i)
        if (static_cast<std::size_t>(elements[i].id) != i)
            return false;
    return true;
}());

namespace {

// `"a"`, `"a" and "b"`, `"a", "b" and "c"`.
std::string listed(const std::vector<std::string>& names)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + quoted(names[i]);
    return text;
}

// A reason said of one file, said of several.
std::string of_several(const std::string& reason)
{
    for (const auto& [one, several] : {std::pair{"it is ", "they are "}, std::pair{"it ", "they "}})
        if (reason.starts_with(one))
            return several + reason.substr(std::string_view(one).size());
    return reason;
}

// The text with the quoted folder named at its first mention only, and as the Zorvan folder
// after that.
std::string zorvan_folder_once(std::string text, const std::string& folder)
{
    const std::string named = quoted(folder);
    const std::string_view after = "the Zorvan folder";
    auto at = text.find(named);
    if (at == std::string::npos)
        return text;
    for (at = text.find(named, at + named.size()); at != std::string::npos;
         at = text.find(named, at + after.size()))
        text.replace(at, named.size(), after);
    return text;
}

// The files still in the download folder, a sentence for each reason they share, the files
// that only went with another one last; `source` names the download folder the first time.
std::string not_installed(const std::vector<const FileOutcome*>& files,
                          const std::function<std::string()>& source)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    for (const FileOutcome* f : files) {
        auto group = std::ranges::find_if(groups, [&](auto& g) { return g.first == f->reason; });
        if (group == groups.end())
            group = groups.insert(groups.end(), {f->reason, {}});
        group->second.push_back(f->name);
    }
    std::ranges::stable_partition(groups,
                                  [](auto& g) { return !g.first.starts_with(only_together_with); });
    std::string text;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto& [reason, names] = groups[i];
        const bool one = names.size() == 1;
        text += (i == 0 ? "" : "\n") + listed(names) +
                (i == 0 ? (one ? " was not installed and is still in " + source()
                               : " were not installed and are still in " + source())
                        : (one ? " is still there too" : " are still there too")) +
                in_parentheses(one ? reason : of_several(reason)) + ".";
    }
    return text;
}

}  // namespace

std::string install_summary(const InstallReport& report, const std::string& source_folder,
                            char separator)
{
    // The download folder is named once; after that it is "the download folder".
    std::string source = quoted(normalise_folder(source_folder, separator));
    const auto download = [&source] {
        return std::exchange(source, std::string("the download folder"));
    };
    std::string lines;
    auto add = [&lines](const std::string& line) { lines += "\n\n" + line; };

    if (report.files.empty())
        return {};
    const auto& config = report.files.front();
    const bool config_arrived =
        config.state == FileState::installed || config.state == FileState::in_place;
    if (!report.rewritten && config_arrived)
        add(quoted(config.name) + " was installed with its old locations" +
            in_parentheses(report.rewrite_problem) + ".");
    std::vector<const FileOutcome*> left;
    for (const auto& file : report.files)
        if (file.state == FileState::not_installed)
            left.push_back(&file);
    // A companion that is not there was never part of the download.
    if (config.state == FileState::missing)
        add(quoted(config.name) + " is no longer in " + download() + ", so it was not installed" +
            in_parentheses(config.reason) + ".");
    if (!left.empty())
        add(not_installed(left, download));
    for (const auto& file : report.files)
        if (file.state == FileState::installed && file.source_copy_left)
            add(quoted(file.name) + " was installed, but its copy in " + download() +
                " could not be removed" + in_parentheses(file.reason) + ".");
    for (const auto& left_behind : report.left_behind)
        add("Taking the install back, " + left_behind + ".");
    for (const auto& file : report.files)
        if (file.state == FileState::installed && !file.replaced_left.empty())
            add(quoted(file.name) +
                " was installed, but the older one it replaced could not be "
                "deleted" +
                in_parentheses(file.replaced_left) + "; it is still in " +
                quoted(report.destination) +
                " under a hidden name, until the next install of that file.");
    if (!report.unflushed.empty())
        add("What was moved may not survive a power cut: it could not be flushed to disk" +
            in_parentheses(report.unflushed) + ".");
    if (lines.empty())
        return {};
    const bool any_arrived = std::any_of(report.files.begin(), report.files.end(), [](auto& f) {
        return f.state == FileState::installed || f.state == FileState::in_place;
    });
    return zorvan_folder_once((any_arrived ? "Not everything could be installed into "
                                           : "Nothing could be installed into ") +
                                  quoted(report.destination) + "." + lines,
                              report.destination);
}

std::string deletion_question(const std::vector<std::string>& paths, char separator)
{
    if (paths.empty())
        return {};
    const bool one = paths.size() == 1;
    const std::string folder = folder_part(paths.front(), separator);
    const bool shared = std::ranges::all_of(
        paths, [&](const std::string& path) { return folder_part(path, separator) == folder; });
    std::string trash = trash_name(separator);
    trash.front() = 'T';
    std::string text = trash + " cannot take ";
    if (one)
        text += quoted(paths.front().substr(folder.size())) + " in " + quoted(folder);
    else
        text += shared ? "these files in " + quoted(folder) : std::string("these files");
    text += std::string(", which the install would replace, so ") + (one ? "it" : "they") +
            " would be deleted for good.";
    if (!one) {
        text += "\n";
        for (const auto& path : paths) {
            const auto in = folder_part(path, separator);
            text += "\n" + quoted(path.substr(in.size())) + (shared ? "" : " in " + quoted(in));
        }
    }
    return text + "\n\nCancel keeps " + (one ? "it" : "them") + " and installs nothing.";
}

namespace {

// Every file of the download is in the Zorvan folder; a companion that is missing was never
// part of it.
bool every_file_arrived(const InstallReport& report)
{
    if (report.files.empty())
        return false;
    const auto arrived = [](const auto& f) {
        return f.state == FileState::installed || f.state == FileState::in_place;
    };
    // The config file has to be there, while a companion only must not be refused: installed then
    // missing gives true, missing then installed gives false.
    return arrived(report.files.front()) &&
           std::none_of(report.files.begin(), report.files.end(),
                        [](const auto& f) { return f.state == FileState::not_installed; });
}

// Nothing arrived and nothing was left half taken back: the Zorvan folder is as it was.
bool left_as_it_was(const InstallReport& report)
{
    // A report without files gives false here and in every_file_arrived, so install_and_end ends
    // the program on it.
    return !report.files.empty() && report.left_behind.empty() &&
           std::none_of(report.files.begin(), report.files.end(), [](const auto& f) {
               return f.state == FileState::installed || f.state == FileState::in_place;
           });
}

}  // namespace

Form::Form(View& view, FileSystem& fs, unsigned code_page, std::chrono::milliseconds lock_wait)
    : view_(view), fs_(fs), lock_wait_(lock_wait), code_page_(code_page)
{
    // The callback holds this Form's address, so the Form must neither move nor be destroyed while
    // the view can still call it.
    view_.clicked = [this] { click(); };
}

namespace {

std::string exception_text(std::exception_ptr exception)
{
    try {
        // Throwing it again is the way to learn its type. bad_alloc derives from std::exception,
        // so its handler has to come first to give its own wording.
        std::rethrow_exception(exception);
    } catch (const std::bad_alloc&) {
        return "there was not enough memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown error";
    }
}

}  // namespace

void Form::stop(Stage stage, std::exception_ptr exception)
{
    // Even the message may fail for want of memory; the program must end all the same.
    try {
        const std::string reason = in_parentheses(exception_text(exception)) + ".";
        if (stage == Stage::startup) {
            view_.message("The installer could not start" + reason);
        } else {
            // A source is removed only once its copy has arrived, so each file is whole in one
            // of the two folders.
            view_.message("The install stopped before it was done" + reason +
                          " No file has been lost: each one is in " +
                          quoted(normalise_folder(preview_.source_folder, fs_.separator())) +
                          " or in the Zorvan folder, and a file it replaced there is in " +
                          trash_name(fs_.separator()) +
                          ". Start the installer again to install what is left.");
        }
    } catch (...) {
    }
    view_.end_program();
}

// True means the window is filled and shown. On false the view has already been told to end the
// program, after a message unless claim refused the file.
bool Form::load(const std::vector<std::string>& paths)
{
    try {
        return load_window(paths);
    } catch (...) {
        stop(Stage::startup, std::current_exception());
        return false;
    }
}

void Form::click()
{
    // Pressed again while an install runs: that one goes on alone.
    if (busy_)
        return;
    try {
        install_and_end();
    } catch (...) {
        stop(Stage::install, std::current_exception());
    }
}

// The config file is read and claimed before any field is filled, and the window is shown last, so
// whoever waits for it to become visible finds its texts in place.
bool Form::load_window(const std::vector<std::string>& paths)
{
    auto selection = select_from_command_line(fs_, paths);
    // A failed selection skips start_up and takes the same variant type, so the one check below
    // handles both kinds of failure.
    auto result = std::holds_alternative<StartupSelection>(selection)
                      ? start_up(fs_, code_page_, std::get<StartupSelection>(selection))
                      : std::get<StartupFailure>(selection);
    if (auto* failure = std::get_if<StartupFailure>(&result)) {
        view_.message(failure->description);
        view_.end_program();
        return false;
    }
    preview_ = std::move(std::get<ConfigPreview>(result));
    // claim is optional. It gets the normalised folder with the name put straight after it, which
    // relies on normalise_folder leaving a separator at the end; with an empty folder it gets the
    // name alone.
    if (claim) {
        const std::string& folder = preview_.source_folder;
        const std::string config =
            folder.empty() ? preview_.file_name
                           : normalise_folder(folder, fs_.separator()) + preview_.file_name;
        if (!claim(config)) {
            view_.end_program();
            return false;
        }
    }
    view_.set_text(ElementId::File1, preview_.file_name);
    view_.set_text(ElementId::Label2, preview_.file_name);

    // The references let the loop fill program_ and cartridge_ themselves. Text3 goes with the
    // program location and Text2 with the cartridge location, as in install_and_end and
    // install_carried.
    const struct {
        ElementId field;
        const std::string& item;
        bool shown;
        Location& location;
    } fields[] = {
        {ElementId::Text3, preview_.program_location, preview_.program_location_shown, program_},
        {ElementId::Text2, preview_.cartridge_location, preview_.cartridge_location_shown,
         cartridge_},
    };
    for (const auto& f : fields) {
        // edited_bytes later compares the field with this text, and a location that is not shown
        // is left out of the request there.
        f.location = {to_utf8(f.item, preview_.head.encoding), f.shown};
        view_.set_text(f.field, f.location.shown);
        if (!f.shown) {
            view_.set_visible(f.field, false);
            view_.set_visible(element(f.field).caption, false);
        }
    }
    view_.set_text(ElementId::Text1, first_destination());
    view_.show_centred();
    return true;
}

std::string Form::destination_example() const
{
    return std::string(fs_.separator() == '/' ? posix_destination_example
                                              : element(ElementId::Text1).text);
}

std::string Form::first_destination()
{
    const char separator = fs_.separator();
    const std::string example = destination_example();
    const auto kept = settings.zorvan_folder();
    if (!kept || !full_destination(*kept, separator, ""))
        return example;
    // A share is not looked at: an unreachable one could hold up the start for a long time.
    const bool share = kept->starts_with("\\\\") || (separator == '\\' && kept->starts_with("//"));
    if (!share && !fs_.folder_identity(*kept))
        return example;
    return *kept;
}

bool Form::edited_bytes(ElementId field, const Location& location,
                        std::optional<std::string>& bytes)
{
    bytes.reset();
    if (!location.visible)
        return true;
    // An unedited field gives back its item's own bytes, which the encoding may not round-trip.
    const std::string text = view_.text(field);
    if (text == location.shown)
        return true;
    auto converted = location_bytes(text, preview_.head.encoding);
    if (auto* refused = std::get_if<Refusal>(&converted)) {
        view_.message("The " + caption_name(element(field)) + " cannot be written into " +
                      preview_.file_name + ": " + refused->reason +
                      ". Nothing has been installed.");
        return false;
    }
    bytes = std::move(std::get<std::string>(converted));
    return true;
}

// What one install run aside shares between the window's thread and its own.
struct Form::Run : std::enable_shared_from_this<Run> {
    InstallRequest request;
    CarryOver typed;
    std::optional<InstallReport> report;
    std::exception_ptr error;  // what the install threw, reported on the window's thread
    std::chrono::steady_clock::time_point started;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};
    std::atomic<bool> posted{false};  // a showing of the progress waits on the window's thread
    bool over = false;                // the install has returned (the window's thread only)
};

void Form::install_and_end()
{
    if (view_.text(ElementId::Text1) == destination_example()) {
        // Enter pressed before anything was typed: the example is no folder to look for.
        refuse_typed("Type the Zorvan folder first: " + quoted(destination_example()) +
                     " only shows how its full path looks.");
        return;
    }
    InstallRequest request;
    if (!make_request(request))
        return;
    auto run = std::make_shared<Run>();
    run->typed = CarryOver{preview_.source_folder, preview_.file_name, request.destination,
                           view_.text(ElementId::Text3), view_.text(ElementId::Text2)};
    run->request = std::move(request);
    install_aside(run);
}

void Form::install_aside(const std::shared_ptr<Run>& run)
{
    run->request.may_delete = may_delete_;
    run->started = std::chrono::steady_clock::now();
    Run* r = run.get();  // the request lives in the run, so these never outlive it
    run->request.stop_requested = [r] { return r->stop.load(); };
    run->request.progress = [this, r](std::uint64_t done, std::uint64_t total) {
        r->done = done;
        r->total = total;
        // The latest figures are shown; one showing waits at a time, whatever the pieces.
        if (std::chrono::steady_clock::now() - r->started < progress_delay ||
            r->posted.exchange(true))
            return;
        view_.post([this, keep = r->shared_from_this()] {
            keep->posted = false;
            if (!keep->over)
                view_.show_progress(keep->done, keep->total);
        });
    };
    busy_ = true;
    view_.set_busy(true);
    view_.cancelled = [run] { run->stop = true; };
    view_.run_aside(
        [this, run] {
            // Nothing leaves the install's thread but its report or what it threw.
            try {
                run->report = install(fs_, run->request);
            } catch (...) {
                run->error = std::current_exception();
            }
        },
        [this, run] {
            run->over = true;
            busy_ = false;
            view_.cancelled = nullptr;
            try {
                view_.set_busy(false);
                install_done(run);
            } catch (...) {
                stop(Stage::install, std::current_exception());
            }
        });
}

void Form::install_done(const std::shared_ptr<Run>& run)
{
    if (run->error)
        std::rethrow_exception(run->error);
    const InstallReport& report = *run->report;
    if (report.cancelled) {
        // The window closes, as Esc closes it; a word only where taking back left something.
        if (!report.left_behind.empty())
            view_.message(install_summary(report, preview_.source_folder, fs_.separator()));
        view_.end_program();
        return;
    }
    // The install runs again with the user's answer while it finds files that no trash takes
    // and that it would replace; where the folder takes no file, the question comes with the
    // offer to elevate.
    if (!report.to_delete.empty() &&
        report.destination_problem != DestinationProblem::not_writable) {
        if (!ask_to_delete(report.to_delete)) {
            view_.select_text(ElementId::Text1);  // nothing was installed; the window stays
            return;
        }
        auto again = std::make_shared<Run>();
        again->request = run->request;
        again->typed = run->typed;
        install_aside(again);
        return;
    }
    after_install(report, run->typed);
}

void Form::after_install(const InstallReport& report, const CarryOver& typed)
{
    if (!report.destination_full_path) {
        // Text1 keeps what was typed: there is no folder to show in its place.
        refuse_typed((report.destination.empty()
                          ? std::string("No Zorvan folder was typed.")
                          : quoted(report.destination) + " is not a full path.") +
                     " Type the full path of the Zorvan folder.");
        return;
    }
    view_.set_text(ElementId::Text1, report.destination);
    if (!report.destination_found)
        refuse_destination(report, typed);
    else if (report.edits_kept_back)
        view_.message("The new locations could not be written into " + quoted(preview_.file_name) +
                      " in " + quoted(normalise_folder(preview_.source_folder, fs_.separator())) +
                      in_parentheses(report.rewrite_problem) +
                      ". Nothing has been installed; the locations are as you typed them.");
    else
        end_after(report);
}

void Form::refuse_typed(const std::string& why)
{
    view_.message(why);
    view_.select_text(ElementId::Text1);
}

bool Form::make_request(InstallRequest& request)
{
    request.source_folder = preview_.source_folder;
    request.file_name = preview_.file_name;
    request.destination = view_.text(ElementId::Text1);
    request.head = preview_.head;
    request.lock_wait = lock_wait_;
    return edited_bytes(ElementId::Text3, program_, request.program_location) &&
           edited_bytes(ElementId::Text2, cartridge_, request.cartridge_location);
}

void Form::end_after(const InstallReport& report)
{
    installed_everything_ = every_file_arrived(report);
    if (installed_everything_)
        installed_into_ = report.destination;
    // The second run's settings may be the administrator's: the first run keeps the folder.
    if (installed_everything_ && !carried_)
        (void)settings.keep_zorvan_folder(report.destination);  // the window says nothing of it
    const auto summary = install_summary(report, preview_.source_folder, fs_.separator());
    if (!summary.empty())
        view_.message(summary);
    // Install can be pressed again, with what was typed, once the cause is gone.
    if (!installed_everything_ && left_as_it_was(report) && read_again()) {
        view_.select_text(ElementId::Text1);
        return;
    }
    view_.end_program();
}

bool Form::read_again()
{
    // The rewrite may have stayed, so what start-up read no longer says where the items stand.
    auto result = start_up(fs_, code_page_, {preview_.source_folder, preview_.file_name});
    auto* read = std::get_if<ConfigPreview>(&result);
    if (read == nullptr || read->file_name != preview_.file_name)
        return false;
    preview_ = std::move(*read);
    // A field not edited shows what the file holds now: another program may have saved it.
    for (auto [field, location, item] :
         {std::tuple{ElementId::Text3, &program_, &preview_.program_location},
          std::tuple{ElementId::Text2, &cartridge_, &preview_.cartridge_location}}) {
        const bool edited = view_.text(field) != location->shown;
        location->shown = to_utf8(*item, preview_.head.encoding);
        if (!edited)
            view_.set_text(field, location->shown);
    }
    return true;
}

bool Form::ask_to_delete(const std::vector<std::string>& paths)
{
    if (std::ranges::all_of(paths, [this](const std::string& path) {
            return std::ranges::find(may_delete_, path) != may_delete_.end();
        }))
        return true;
    if (!view_.ask(deletion_question(paths, fs_.separator()), "&Delete for good"))
        return false;
    may_delete_ = paths;
    return true;
}

void Form::refuse_destination(const InstallReport& report, const CarryOver& typed)
{
    const std::string folder = quoted(report.destination);
    const std::string again = " Type the full path of the Zorvan folder.";
    switch (report.destination_problem) {
    case DestinationProblem::none:
    case DestinationProblem::missing:
        view_.message("The folder " + folder + " does not exist." + again);
        break;
    case DestinationProblem::not_a_folder:
        view_.message(quoted(report.destination.substr(0, report.destination.size() - 1)) +
                      " is a file, not a folder." + again);
        break;
    case DestinationProblem::unreachable:
        view_.message("The folder " + folder + " could not be opened" +
                      in_parentheses(report.destination_reason) + ", so nothing was installed." +
                      again);
        break;
    case DestinationProblem::not_writable:
        if (refuse_unwritable(report, typed))
            return;  // the run as administrator installs
        break;
    case DestinationProblem::lock_in_the_way:
        view_.message("CFQ Installer keeps its lock file " + quoted(std::string(lock_file_name)) +
                      " in the folder " + folder + " while it installs, but there " +
                      report.destination_reason +
                      ", so nothing was installed. Move it away and press Install again.");
        break;
    case DestinationProblem::busy:
        view_.message("Another install into the folder " + folder +
                      " is running, so nothing was installed. Press Install again once it is "
                      "done.");
        break;
    case DestinationProblem::source_busy:
        view_.message("Another install from the folder " +
                      quoted(normalise_folder(preview_.source_folder, fs_.separator())) +
                      " is running, so nothing was installed. Press Install again once it is "
                      "done.");
        break;
    case DestinationProblem::unfinished:
        view_.message(zorvan_folder_once("Nothing was installed into " + folder +
                                             after_colon(report.destination_reason) + ".",
                                         report.destination));
        break;
    }
    view_.select_text(ElementId::Text1);
}

bool Form::refuse_unwritable(const InstallReport& report, const CarryOver& typed)
{
    const std::string why = "CFQ Installer may not create files in the folder " +
                            quoted(report.destination) + in_parentheses(report.destination_reason) +
                            ", so nothing was installed.";
    if (!elevate) {
        view_.message(why + (as_administrator
                                 ? " Windows does not let even an administrator write there: "
                                   "choose another folder."
                                 : " Type a folder you may write to, or have its owner "
                                   "install it."));
        return false;
    }
    if (!ask_to_delete(report.to_delete) || !view_.offer_elevation(why))
        return false;
    auto carried = typed;
    carried.may_delete = may_delete_;
    switch (elevate(carried)) {
    case Elevation::started:
        view_.end_program();  // the second run installs
        return true;
    case Elevation::declined:
        break;
    case Elevation::failed:
        view_.message("CFQ Installer could not be started as administrator, so nothing was "
                      "installed.");
        break;
    }
    return false;
}

// Installs in the second run without waiting for a press. It compares the hand-over with preview_,
// so load must have succeeded before.
void Form::install_carried(const CarryOver& carried)
{
    const char separator = fs_.separator();
    if (preview_.file_name != carried.file_name ||
        normalise_folder(preview_.source_folder, separator) !=
            normalise_folder(carried.source_folder, separator)) {
        view_.message("The config file " + quoted(carried.file_name) +
                      " could not be found again in " + quoted(carried.source_folder) +
                      ", so nothing was installed.");
        // The window shows the file start-up found there, which may be installed instead.
        view_.set_text(ElementId::Text1, carried.destination);
        // carried_ is still false here, so an install from this window counts as the run's own and
        // may store its folder.
        view_.select_text(ElementId::Text1);
        return;
    }
    // The flag, the fields and may_delete_ all have to be set before click, which builds its
    // request from them.
    carried_ = true;
    view_.set_text(ElementId::Text1, carried.destination);
    // A text that differs from what load_window put there counts as an edit, so locations typed in
    // the first run are written as if typed here.
    view_.set_text(ElementId::Text3, carried.program_location);
    view_.set_text(ElementId::Text2, carried.cartridge_location);
    may_delete_ = carried.may_delete;
    click();
}

void Form::elevated_run_ended(const std::optional<std::string>& installed_into)
{
    if (installed_into && !installed_into->empty())
        (void)settings.keep_zorvan_folder(*installed_into);
}

}  // namespace cfq::window
