// The system's own words for a Windows error code.
#pragma once

#include <string>

namespace cfq {

// The message without its closing full stop, or "system error N" when the system has none.
std::string system_message(unsigned long code);

}  // namespace cfq
