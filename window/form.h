// The installer window's logic, free of any toolkit: its Load and Click events over a view.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/config_file.h"
#include "core/install.h"
#include "core/startup.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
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
    // A modal box captioned ProgramTitle with one OK button; returns when it is dismissed.
    virtual void message(const std::string& text) = 0;
    virtual void end_program() = 0;

    // Set by the form: what the view calls when Command1 is pressed.
    std::function<void()> clicked;
};

// The message that tells the user what an install left undone, or "" when all went well.
std::string install_summary(const InstallReport& report, const std::string& source_folder,
                            char separator);

class Form {
  public:
    // File contents are taken to be in code_page where it is one (see file_encoding).
    Form(View& view, FileSystem& fs, unsigned code_page = system_code_page());

    // Runs start-up on the paths of the command line and fills and shows the window; when
    // start-up fails, reports it and ends the program without showing the window. Returns
    // whether the window is shown.
    bool load(const std::vector<std::string>& paths = {});
    void click();

  private:
    // A location as the field first showed it, and whether the field is shown at all.
    struct Location {
        std::string shown;
        bool visible = false;
    };
    // The new bytes of an edited field; false when the field's text cannot be written, which
    // the user has then been told.
    bool edited_bytes(ElementId field, const Location& location, std::optional<std::string>& bytes);

    View& view_;
    FileSystem& fs_;
    unsigned code_page_;
    ConfigPreview preview_;  // the two items and where they stand in the file
    Location program_;
    Location cartridge_;
};

}  // namespace cfq::window
