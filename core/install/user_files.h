// Words about the user's own files: a failed step names the file the user knows, in the folder
// where it is, never the path of the call, which may be one of the install's temporary names.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace cfq {

// A path or name in double quotes, so that spaces at its ends show.
std::string quoted(const std::string& text);

// " (reason)", or nothing where there is no reason: never empty parentheses.
std::string in_parentheses(const std::string& reason);

// ": reason", or nothing: a reason inside a text that may itself stand in parentheses, which
// never nest.
std::string after_colon(const std::string& reason);

// What the platform whose paths use `separator` calls its trash: "the Recycle Bin" on Windows,
// "the trash" elsewhere.
std::string trash_name(char separator);

// How the reason of a file that was not installed because another one could not be begins.
inline constexpr std::string_view only_together_with = "it is installed only together with ";

// What another program holding a file asks of the user.
inline constexpr const char* close_and_retry =
    "close the program that has it open, then press Install again";

// The system's words for a failure, without its path; where another program holds the file,
// what to do about it.
std::string plain_reason(const Error& error);

// One of the download's files as the user knows it: its name in the download folder and the
// name it has in the destination.
struct UserFile {
    std::string source;       // full path in the download folder
    std::string target_name;  // its name in the destination
    std::string destination;  // the destination folder, ending in the separator
    bool replaces = false;    // a file of that name is in the destination
};

// Why a step of the install failed for file, naming the file where it is.
std::string failure_reason(const Error& error, const UserFile& file, char separator);

}  // namespace cfq
