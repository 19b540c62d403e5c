// The property every installer window carries, by which other programs (the uninstaller, the
// tests) find it whatever its caption says.
#pragma once

namespace cfq::window {

inline constexpr wchar_t instance_property[] = L"CFQInstaller.Window";

// The mutex every run holds while it lives, by which the uninstaller finds a running program.
inline constexpr wchar_t running_mutex[] = L"Local\\CFQInstaller.Running";

}  // namespace cfq::window
