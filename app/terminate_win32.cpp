// What an uncaught exception does in the windowed program. The C++ runtime's own handler prints
// the exception's type, demangled, to a standard error stream that a windowed program does not
// have, and its demangler alone is a quarter of the program's size. Ending the same way without
// the message keeps it out.
#include <cstdlib>

namespace __gnu_cxx {

void __verbose_terminate_handler();

void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
