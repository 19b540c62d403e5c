// Starting this program again as administrator, through the shell's "runas" verb.
#include "window/win32/elevate.h"

#include <winnetwk.h>

#include <vector>

#include "platform/utf16.h"

namespace cfq::window {

// Each argument is quoted whether it needs it or not, so an empty one survives as "" and one with
// spaces stays whole.
std::wstring command_line(const std::vector<std::string>& arguments)
{
    // Backslashes count only before a quote: doubled there, and one more escapes the quote.
    std::wstring line;
    for (const auto& argument : arguments) {
        if (!line.empty())
            line += L' ';
        const std::wstring text = utf8_to_utf16(argument);
        line += L'"';
        std::size_t backslashes = 0;
        for (const wchar_t c : text) {
            if (c == L'\\') {
                ++backslashes;
                continue;
            }
            // For a\"b one backslash is pending at the quote, so 1 * 2 + 1 = 3 go out before it;
            // ahead of an ordinary character the pending count goes out unchanged.
            line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
            backslashes = 0;
            line += c;
        }
        line.append(backslashes * 2, L'\\');
        line += L'"';
    }
    return line;
}

std::optional<std::string> network_path(const std::string& path)
{
    const std::wstring wide = utf8_to_utf16(path);
    std::vector<char> buffer(1024);
    for (;;) {
        DWORD size = DWORD(buffer.size());
        const DWORD result =
            WNetGetUniversalNameW(wide.c_str(), UNIVERSAL_NAME_INFO_LEVEL, buffer.data(), &size);
        // The call has put the size it needs in size. Trying again only when that exceeds the
        // buffer makes each retry grow it.
        if (result == ERROR_MORE_DATA && size > buffer.size()) {
            buffer.resize(size);
            continue;
        }
        if (result != NO_ERROR)
            return std::nullopt;
        // lpUniversalName points into buffer, so the text is converted before buffer goes out of
        // scope.
        return utf16_to_utf8(
            reinterpret_cast<UNIVERSAL_NAME_INFOW*>(buffer.data())->lpUniversalName);
    }
}

Elevation
start_elevated(const CarryOver& typed, const std::function<BOOL(SHELLEXECUTEINFOW*)>& shell_execute,
               const std::function<std::optional<std::string>(const std::string&)>& network,
               HANDLE* process)
{
    // Cleared first, so the caller finds nullptr on the paths that start nothing.
    if (process != nullptr)
        *process = nullptr;
    CarryOver carried = typed;
    for (std::string* path : {&carried.source_folder, &carried.destination})
        if (auto shared = network(*path))
            *path = std::move(*shared);

    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, program.data(), DWORD(program.size()));
        if (length == 0)
            return Elevation::failed;
        // A path that does not fit is cut and reported as the full buffer size, so only a smaller
        // length proves it whole; otherwise 260 characters become 520, and so on.
        if (length < program.size()) {
            program.resize(length);
            break;
        }
        program.resize(program.size() * 2);
    }
    const std::wstring parameters = command_line(carry_over_arguments(carried));
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOASYNC finishes the launch before the call returns, as the caller may end soon after. The
    // process handle is asked for only when someone will close it.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | (process ? SEE_MASK_NOCLOSEPROCESS : 0);
    info.lpVerb = L"runas";
    info.lpFile = program.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (shell_execute(&info)) {
        if (process != nullptr)
            *process = info.hProcess;
        return Elevation::started;
    }
    return GetLastError() == ERROR_CANCELLED ? Elevation::declined : Elevation::failed;
}

bool elevated_run_installed(HANDLE process)
{
    // A start can succeed without giving a process handle; that counts as not installed.
    if (process == nullptr)
        return false;
    DWORD code = 1;
    // Blocks without a time limit; exit code 0 alone means success.
    const bool ended = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 &&
                       GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return ended && code == 0;
}

}  // namespace cfq::window
