// The words of an error, for a message to the user.
#include "platform/result.h"

namespace cfq {

std::string describe(const Error& error)
{
    std::string text = "could not " + error.operation;
    if (!error.path.empty())
        text += " " + error.path;
    if (!error.reason.empty())
        text += ": " + error.reason;
    return text;
}

}  // namespace cfq
