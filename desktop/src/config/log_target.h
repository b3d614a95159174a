#pragma once
// The log target of the desktop program's own lines (TIDEWELL_LOG=tidewell=debug).
#include <string_view>

namespace tidewell::desktop {

inline constexpr std::string_view kDesktopLogTarget = "tidewell";

}  // namespace tidewell::desktop
