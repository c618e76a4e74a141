// GetExitCodeProcess's answer for a process that still runs (STILL_ACTIVE), for the seams of both
// programs, which name no Win32 header.
#pragma once

#include <cstdint>

namespace zf::win32 {

inline constexpr std::uint32_t kStillActive = 259;

}  // namespace zf::win32
