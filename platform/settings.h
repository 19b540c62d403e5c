// The one thing the installer keeps between runs, in the user's own settings: the Zorvan folder
// of the last install that put every file into place, wherever it was typed.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace cfq {

class Settings {
  public:
    // The user's own settings. On Linux the file zorvan-folder in $XDG_CONFIG_HOME/cfq-installer
    // (~/.config/cfq-installer when that is not set); on Windows the value "Zorvan Folder" of the
    // key HKEY_CURRENT_USER\Software\CFQ Installer.
    static Settings user();
    // Settings kept elsewhere: a folder (Linux) or a key under HKEY_CURRENT_USER (Windows).
    explicit Settings(std::string place) : place_(std::move(place)) {}

    // Nothing when no folder is kept or the settings cannot be read.
    std::optional<std::string> zorvan_folder() const;
    // False when the folder could not be kept; what was kept before then stays.
    bool keep_zorvan_folder(const std::string& folder) const;
    // Where the folder is kept, as the user would look for it.
    std::string where() const;

  private:
    std::string place_;  // empty: there is nowhere to keep it
};

}  // namespace cfq
