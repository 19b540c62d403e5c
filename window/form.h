// The installer window's logic, free of any toolkit: its Load and Click events over a view.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config/config_file.h"
#include "core/install/install.h"
#include "core/config/startup.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/settings.h"
#include "window/carry_over.h"
#include "window/layout.h"

namespace cfq::window {

// What a toolkit provides: the controls of the layout table, a message box and the end of the
// program. Texts are UTF-8.
class View {
  public:
    virtual ~View() = default;
    virtual void set_text(ElementId id, const std::string& text) = 0;
    virtual std::string text(ElementId id) const = 0;
    virtual void set_visible(ElementId id, bool visible) = 0;
    // Centres the window on the screen by its outer size, shows it and puts the focus in Text1
    // with its text selected.
    virtual void show_centred() = 0;
    // Puts the focus in a text field with all its text selected, so that typing replaces it.
    virtual void select_text(ElementId field) = 0;
    // A modal box captioned ProgramTitle with one OK button, with the error icon: every message
    // tells of something that failed. Returns when it is dismissed.
    virtual void message(const std::string& text) = 0;
    // A question before something that cannot be undone, with the warning icon and two buttons:
    // `act`, which does it, and Cancel. Cancel is the default and Esc's answer, so that a key
    // pressed by habit (Enter once more, a key repeat) does nothing. True for `act`.
    virtual bool ask(const std::string& text, const std::string& act) = 0;
    // The offer to install as administrator, after why the folder may not be written; true to go
    // ahead. A question, where the platform has no form of its own for it.
    virtual bool offer_elevation(const std::string& why)
    {
        return ask(why + "\n\nInstall it as administrator?", "Install as administrator");
    }
    virtual void end_program() = 0;

    // Runs work on a thread of its own, then done on the window's thread; the window's events go
    // on meanwhile. The program does not end while work runs. Default: both now, in order.
    virtual void run_aside(std::function<void()> work, std::function<void()> done)
    {
        work();
        done();
    }
    // Runs f on the window's thread soon; may be called from any thread. Default: now.
    virtual void post(std::function<void()> f) { f(); }
    // While busy the fields are read-only and Enter, Alt+I and Command1 do nothing; Esc and the
    // close box call `cancelled` (when set) instead of closing the window. Not busy: as before,
    // and the progress bar, if shown, gives its place back to Command1.
    virtual void set_busy(bool) {}
    // Shows a progress bar in Command1's place (Command1 hidden, same rectangle from the layout
    // table) at done of total bytes; each call updates it. Only while busy.
    virtual void show_progress(std::uint64_t /*done*/, std::uint64_t /*total*/) {}

    // Set by the form: what the view calls when Command1 is pressed.
    std::function<void()> clicked;
    // Set by the form: Esc or the close box pressed while busy.
    std::function<void()> cancelled;
};

// How long an install runs before the window shows its progress: a short one shows none.
inline constexpr std::chrono::milliseconds progress_delay{500};

// The message that tells the user what an install left undone, or "" when all went well.
std::string install_summary(const InstallReport& report, const std::string& source_folder,
                            char separator);

// The question before files that no trash takes would be deleted for good (paths in full).
std::string deletion_question(const std::vector<std::string>& paths, char separator);

// Whether a second run of the program, as administrator, has started.
enum class Elevation {
    started,
    declined,  // the user said no when the system asked
    failed,
};

class Form {
  public:
    // File contents are taken to be in code_page where it is one (see file_encoding).
    // lock_wait: how long an install waits for another one into the same folder to end.
    Form(View& view, FileSystem& fs, unsigned code_page = system_code_page(),
         std::chrono::milliseconds lock_wait = std::chrono::milliseconds(5000));

    // Where the platform can run the program as administrator: starts it with what was typed.
    // Unset, a folder that may not be written to is only reported.
    std::function<Elevation(const CarryOver&)> elevate;
    // Where the platform keeps one window for a config file: claims the file start-up chose
    // (its path); false when a running instance shows it, and the program then ends quietly.
    std::function<bool(const std::string&)> claim;
    // The run as administrator that another run started: a folder it may not write takes no file
    // from anyone, and is refused as such.
    bool as_administrator = false;

    // Where the Zorvan folder of the last install is kept, and read back at the next start.
    Settings settings = Settings::user();

    // Runs start-up on the paths of the command line and fills and shows the window; when
    // start-up fails, reports it and ends the program without showing the window. Returns
    // whether the window is shown.
    // Neither lets an exception out: one that comes up is reported, and the program ends.
    bool load(const std::vector<std::string>& paths = {});
    void click();
    // In the second run, after load(): puts the carried texts into the fields and installs, if
    // the download folder still offers the same config file.
    void install_carried(const CarryOver& carried);
    // In the first run, once the second one has ended: the Zorvan folder it reports having put
    // every file into (the one handed to it, or another typed there) is kept in this user's
    // settings, not the administrator's; nothing when it reports none.
    void elevated_run_ended(const std::optional<std::string>& installed_into);

    // Whether an install put every file of the download into place, and the Zorvan folder it
    // put them into ("" until one has).
    bool installed_everything() const { return installed_everything_; }
    const std::string& installed_into() const { return installed_into_; }

  private:
    struct Run;  // one install, run aside from the window's thread
    bool load_window(const std::vector<std::string>& paths);
    void install_and_end();
    // Starts the install aside, with the user's answers so far; the window is busy until done.
    void install_aside(const std::shared_ptr<Run>& run);
    // On the window's thread, once the install has returned: asks, installs again, or goes on.
    void install_done(const std::shared_ptr<Run>& run);
    void after_install(const InstallReport& report, const CarryOver& typed);
    // Whether the files at paths may be deleted for good: asked, where not agreed already.
    bool ask_to_delete(const std::vector<std::string>& paths);
    enum class Stage { startup, install };
    // Tells the user of an exception that ended the program's work, and ends the program.
    void stop(Stage stage, std::exception_ptr exception);

    // A location as the field first showed it, and whether the field is shown at all.
    struct Location {
        std::string shown;
        bool visible = false;
    };
    // The new bytes of an edited field; false when the field's text cannot be written, which
    // the user has then been told.
    bool edited_bytes(ElementId field, const Location& location, std::optional<std::string>& bytes);
    // Builds the install's request from the window; false when an edit cannot be written.
    bool make_request(InstallRequest& request);
    // Says why what Text1 holds is no folder to install into, and selects it for typing again.
    void refuse_typed(const std::string& why);
    void refuse_destination(const InstallReport& report, const CarryOver& typed);
    // A folder that may not be written: reported, or offered to a run as administrator; true
    // when that run has started.
    bool refuse_unwritable(const InstallReport& report, const CarryOver& typed);
    // After an install into the folder: tells what it left undone, and ends or stays.
    void end_after(const InstallReport& report);
    // The config file read again after an install that failed, keeping what was typed; false
    // when it can no longer be read.
    bool read_again();
    std::string first_destination();
    // Text1's example text on this platform.
    std::string destination_example() const;

    View& view_;
    FileSystem& fs_;
    std::chrono::milliseconds lock_wait_;
    std::vector<std::string> may_delete_;  // what the user agreed may go for good
    unsigned code_page_;
    ConfigPreview preview_;  // the two items and where they stand in the file
    Location program_;
    Location cartridge_;
    bool carried_ = false;  // the second run, whose settings may be the administrator's
    bool installed_everything_ = false;
    std::string installed_into_;
    bool busy_ = false;  // an install runs aside
};

}  // namespace cfq::window
