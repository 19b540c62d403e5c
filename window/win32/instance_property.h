// The property every installer window carries, by which other programs (the uninstaller, the
// tests) find it whatever its caption says.
#pragma once

namespace cfq::window {

inline constexpr wchar_t instance_property[] = L"CFQInstaller.Window";

}  // namespace cfq::window
