// The program entry on Windows: the installer window in Win32.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

#include "core/config/options.h"
#include "platform/file_system.h"
#include "platform/settings.h"
#include "platform/utf16.h"
#include "window/carry_over.h"
#include "window/form.h"
#include "window/win32/elevate.h"
#include "window/win32/instance_property.h"
#include "window/win32/single_instance.h"
#include "window/win32/win32_view.h"

namespace {

// The arguments after the program's name, from the wide command line so that any name survives.
std::vector<std::string> arguments()
{
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> result;
    if (words == nullptr)
        return result;
    for (int i = 1; i < count; ++i)
        result.push_back(cfq::utf16_to_utf8(words[i]));
    LocalFree(words);
    return result;
}

// Text for the user of a command line: to standard output where it goes to a file or a pipe (as
// from the console twin, cfq-installer.com), with Windows line ends, else in a box, where boxed
// is shown instead. A windowed program has no console of its own, and one it attached to would
// not wait for it: the shell's prompt and the next command's input would race it. False when it
// could not be written.
bool print(const std::string& text, bool error, const std::string& boxed)
{
    HANDLE out = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    const DWORD type =
        out != nullptr && out != INVALID_HANDLE_VALUE ? GetFileType(out) : FILE_TYPE_UNKNOWN;
    if (type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE) {
        std::string lines;
        for (const char c : text) {
            if (c == '\n')
                lines += '\r';
            lines += c;
        }
        DWORD written = 0;
        return WriteFile(out, lines.data(), DWORD(lines.size()), &written, nullptr) &&
               written == lines.size();
    }
    return MessageBoxW(nullptr, cfq::utf8_to_utf16(boxed).c_str(), L"CFQ Installer",
                       MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION)) != 0;
}

int run(HINSTANCE instance)
{
    // Held for as long as this run lives, so that the uninstaller finds a running program; the
    // system lets it go when the process ends, however it ends.
    (void)CreateMutexW(nullptr, FALSE, cfq::window::running_mutex);
    // The second run, as administrator: only the program itself writes this form, and it names
    // the config file by its full path, since that run may start in another folder.
    auto paths = arguments();
    std::optional<cfq::window::CarryOver> carried;
    if (!paths.empty() && paths.front() == cfq::window::carry_over_flag) {
        carried = cfq::window::read_carry_over(paths);
        if (!carried)
            return 2;
        std::string config = carried->source_folder;
        if (!config.empty() && config.back() != '\\' && config.back() != '/')
            config += '\\';
        paths = {config + carried->file_name};
    } else {
        // "/?" is the usual help switch on Windows; after "--" it is a name like any other.
        for (auto& argument : paths) {
            if (argument == "--")
                break;
            if (argument == "/?")
                argument = "--help";
        }
        const auto options = cfq::read_options(paths);
        switch (options.action) {
        case cfq::Options::Action::help: {
            // Its lines are cut for a console; a box wraps them itself.
            const std::string help = cfq::help_text(cfq::Settings::user().where());
            return print(help, false, cfq::paragraphs_joined(help)) ? 0 : 1;
        }
        case cfq::Options::Action::version: {
            const std::string version = cfq::version_text(CFQ_VERSION);
            return print(version, false, version) ? 0 : 1;
        }
        case cfq::Options::Action::refuse: {
            const std::string usage = cfq::usage_text(options.refused);
            (void)print(usage, true, usage);
            return cfq::usage_status;
        }
        case cfq::Options::Action::open:
            break;
        }
        paths = options.paths;
    }

    // Folder completion in the destination field needs COM.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    cfq::window::Win32View view(instance);
    cfq::window::Form form(view, cfq::native_file_system());
    form.as_administrator = carried.has_value();
    HANDLE elevated = nullptr;
    std::string report_to;
    std::string handed_over;  // the folder typed here
    if (!carried)
        form.elevate = [&](const cfq::window::CarryOver& typed) {
            auto with_report = typed;
            if (report_to.empty())
                report_to = cfq::window::make_report_file();
            with_report.report_to = report_to;
            handed_over = typed.destination;
            return cfq::window::start_elevated(with_report, ShellExecuteExW,
                                               cfq::window::network_path, &elevated);
        };
    // A run that finds the config file shown by another brings that window forward and ends.
    std::optional<cfq::window::InstanceClaim> claim;
    bool shown_elsewhere = false;
    if (!carried)
        form.claim = [&](const std::string& config) {
            claim = cfq::window::claim_config_file(config, view.window());
            shown_elsewhere = !claim;
            return claim.has_value();
        };
    if (!form.load(paths))
        return shown_elsewhere ? 0 : 1;
    if (carried)
        form.install_carried(*carried);
    MSG message;
    while (!view.ended() && GetMessageW(&message, nullptr, 0, 0) > 0)
        view.dispatch(message);
    // An install still running is waited for: the form it works for ends with this function.
    view.wait_for_work();
    // The second run tells by its exit code whether it installed everything, and in the report
    // file where; only then does this run, the user's own, keep the folder. A folder on a mapped
    // drive went as its network path: it is kept as it was typed.
    if (elevated != nullptr) {
        auto installed_into = cfq::window::elevated_run_installed(elevated, report_to);
        if (installed_into && cfq::window::network_path(handed_over) == *installed_into)
            installed_into = handed_over;
        form.elevated_run_ended(installed_into);
    } else if (!report_to.empty()) {
        DeleteFileW(cfq::utf8_to_utf16(report_to).c_str());
    }
    if (carried) {
        if (form.installed_everything())
            (void)cfq::window::report_installed_into(carried->report_to, form.installed_into());
        return form.installed_everything() ? 0 : 1;
    }
    return 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    // The form reports what goes wrong in its own events; this is for what is left, as a window
    // that cannot be made.
    try {
        return run(instance);
    } catch (...) {
        MessageBoxW(nullptr, L"The installer stopped on an error it could not recover from.",
                    L"CFQ Installer", MB_OK | MB_ICONERROR);
        return 1;
    }
}
