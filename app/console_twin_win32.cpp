// cfq-installer.com, the console twin of the windowed program: a console's shell waits for a
// console program and finds the .com before the .exe, so `cfq-installer --help` prints into the
// console, in order, before the next prompt. It runs cfq-installer.exe beside it with the same
// arguments, gives it no input (so it never reads what is typed for the next command), passes
// its output through and ends with its exit code.
#include <windows.h>

#include <string>

namespace {

// The command line after the program's name, as the system's own parser splits it off.
const wchar_t* after_program_name(const wchar_t* line)
{
    if (*line == L'"') {
        ++line;
        while (*line != L'\0' && *line != L'"')
            ++line;
        if (*line == L'"')
            ++line;
    } else {
        while (*line != L'\0' && *line != L' ' && *line != L'\t')
            ++line;
    }
    return line;
}

std::wstring program_beside()
{
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, self.data(), DWORD(self.size()));
        if (length == 0)
            return L"";
        if (length < self.size()) {
            self.resize(length);
            break;
        }
        self.resize(self.size() * 2);
    }
    const auto dot = self.rfind(L'.');
    const auto slash = self.rfind(L'\\');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash))
        return self + L".exe";
    return self.substr(0, dot) + L".exe";
}

// Set when output could not be passed on: the run is then no success.
volatile LONG lost_output = 0;

void write_out(HANDLE to, const char* bytes, DWORD size)
{
    DWORD mode = 0;
    DWORD written = 0;
    bool done = false;
    if (GetConsoleMode(to, &mode)) {
        // A console takes UTF-16 whatever its code page: the program writes UTF-8.
        const int units = MultiByteToWideChar(CP_UTF8, 0, bytes, int(size), nullptr, 0);
        std::wstring wide(std::size_t(units), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, bytes, int(size), wide.data(), units);
        done = WriteConsoleW(to, wide.data(), DWORD(wide.size()), &written, nullptr) &&
               written == wide.size();
    } else {
        done = WriteFile(to, bytes, size, &written, nullptr) && written == size;
    }
    if (!done && size > 0)
        InterlockedExchange(&lost_output, 1);
}

struct Passing {
    HANDLE from;
    HANDLE to;
};

// Copies a pipe to where the twin's own output goes, until the program closes its end. A UTF-8
// sequence cut by a read is kept for the next one, so that the console shows it whole.
DWORD WINAPI pass_through(void* data)
{
    const auto passing = *static_cast<Passing*>(data);
    std::string pending;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(passing.from, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        pending.append(buffer, got);
        std::size_t whole = pending.size();
        for (std::size_t back = 1; back <= 3 && back <= pending.size(); ++back) {
            const auto c = static_cast<unsigned char>(pending[pending.size() - back]);
            if ((c & 0xC0) == 0x80)
                continue;
            const std::size_t needs = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            if (needs > back)
                whole = pending.size() - back;
            break;
        }
        write_out(passing.to, pending.data(), DWORD(whole));
        pending.erase(0, whole);
    }
    if (!pending.empty())
        write_out(passing.to, pending.data(), DWORD(pending.size()));
    return 0;
}

}  // namespace

int main()
{
    const std::wstring program = program_beside();
    std::wstring line = L"\"" + program + L"\"" + after_program_name(GetCommandLineW());

    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    if (!CreatePipe(&out_read, &out_write, &inherited, 0) ||
        !CreatePipe(&err_read, &err_write, &inherited, 0))
        return 1;
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    // Input from the null device: the program reads nothing the user types next.
    HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherited, OPEN_EXISTING, 0, nullptr);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        const std::string why = "cfq-installer: could not start cfq-installer.exe beside this "
                                "program\r\n";
        write_out(GetStdHandle(STD_ERROR_HANDLE), why.data(), DWORD(why.size()));
        return 1;
    }
    CloseHandle(out_write);
    CloseHandle(err_write);
    if (nothing != INVALID_HANDLE_VALUE)
        CloseHandle(nothing);
    CloseHandle(process.hThread);

    Passing out{out_read, GetStdHandle(STD_OUTPUT_HANDLE)};
    Passing err{err_read, GetStdHandle(STD_ERROR_HANDLE)};
    HANDLE errors = CreateThread(nullptr, 0, pass_through, &err, 0, nullptr);
    pass_through(&out);
    if (errors != nullptr) {
        WaitForSingleObject(errors, INFINITE);
        CloseHandle(errors);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(out_read);
    CloseHandle(err_read);
    if (code == 0 && lost_output)
        return 1;
    return int(code);
}
