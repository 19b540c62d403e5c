// The installer window's logic, free of any toolkit: its Load and Click events over a view.
#pragma once

#include <functional>
#include <string>

#include "core/config_file.h"
#include "core/install.h"
#include "core/startup.h"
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
    Form(View& view, FileSystem& fs);

    // Runs start-up and fills and shows the window; when start-up fails, reports it and ends
    // the program without showing the window. Returns whether the window is shown.
    bool load();
    void click();

  private:
    // A location as the file holds it and as the field first showed it.
    struct Location {
        std::string item;
        std::string shown;
    };
    std::string for_install(ElementId field, const Location& location) const;

    View& view_;
    FileSystem& fs_;
    ConfigPreview preview_;
    LineTable table_;
    Location program_;
    Location cartridge_;
};

}  // namespace cfq::window
