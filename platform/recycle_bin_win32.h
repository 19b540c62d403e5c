// The Recycle Bin on Windows, for the tests to reach: under Wine every run counts as elevated.
#pragma once

#include <windows.h>

#include <string>

#include "platform/trash.h"

namespace cfq {

// Whether the program runs as administrator.
bool runs_elevated();

// The Recycle Bin of the account the program runs as, elevated or not.
Result<TrashEntry> put_in_recycle_bin(const std::string& path);

// What the shell does with a file sent to the Recycle Bin (the name it is given, as the shell
// takes it; 0 for done): a test stands in for a shell that behaves otherwise. nullptr gives the
// shell back.
using ShellDelete = int (*)(const std::wstring& name);
void stand_in_for_the_shell(ShellDelete shell);

// The folder in the form the shell may show it in: convert is GetShortPathNameW (8.3) or
// GetLongPathNameW; without the extended-length prefix; empty where it cannot be had.
using PathConversion = DWORD(WINAPI*)(LPCWSTR, LPWSTR, DWORD);
std::wstring folder_in_form(const std::wstring& folder, PathConversion convert);

// The folder where the Bin keeps its files and their records ("$R..." and "$I..."), from which
// a file is moved back where the shell will not restore it: a test's folder, or empty for the
// Bin's own on the file's drive.
void use_bin_storage(const std::wstring& folder);

}  // namespace cfq
