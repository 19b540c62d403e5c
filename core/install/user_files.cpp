// Words about the user's own files.
#include "core/install/user_files.h"

namespace cfq {

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string in_parentheses(const std::string& reason)
{
    return reason.empty() ? std::string() : " (" + reason + ")";
}

std::string plain_reason(const Error& error)
{
    if (error.kind == ErrorKind::in_use)
        return std::string("it is in use by another program: ") + close_and_retry;
    return error.reason;
}

std::string failure_reason(const Error& error, const UserFile& file, char separator)
{
    const auto cut = file.source.rfind(separator) + 1;
    const std::string download = file.source.substr(0, cut);
    // The call's path says on which side it failed: the download's own file, or anything in
    // the destination (the older file there, or a name of the install's own).
    const bool in_download =
        error.path == file.source || (!error.path.empty() && error.path.starts_with(download) &&
                                      !error.path.starts_with(file.destination));
    const std::string where = in_download
                                  ? quoted(file.source.substr(cut)) + " in " + quoted(download)
                                  : quoted(file.target_name) + " in " + quoted(file.destination);
    if (error.kind == ErrorKind::in_use)
        return where + " is in use by another program: " + close_and_retry;
    if (error.kind == ErrorKind::changed)
        return where + " changed while installing: " + error.reason;
    if (in_download)
        return where + " could not be moved" + in_parentheses(error.reason);
    if (error.path == file.destination + file.target_name)
        return file.replaces
                   ? "the older " + where + " could not be replaced" + in_parentheses(error.reason)
                   : quoted(file.target_name) + " could not be put into " +
                         quoted(file.destination) + in_parentheses(error.reason);
    if (error.path.starts_with(file.destination) || error.path.empty())
        return "it could not be written into " + quoted(file.destination) +
               in_parentheses(error.reason);
    // Outside both folders only the trash is written.
    return "the older " + where + " could not be put in the trash" + in_parentheses(error.reason);
}

}  // namespace cfq
