// The system code page on POSIX systems: there is none, so no text is converted through one.
#include "platform/code_page.h"

namespace cfq {

unsigned system_code_page() { return 0; }

// With no system code page the core tells file contents by their bytes and never comes here;
// should it, nothing is converted, so nothing can be written wrong.
std::string code_page_to_utf8(std::string_view, unsigned) { return {}; }

std::optional<std::string> utf8_to_code_page(std::string_view, unsigned) { return std::nullopt; }

}  // namespace cfq
