#pragma once
// windows.h for the back end, and the one place a WindowId becomes an HWND.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "host/types.h"

namespace vrisk::host::win32 {

inline HWND ToHwnd(WindowId id) { return reinterpret_cast<HWND>(id); }
inline WindowId ToId(HWND hwnd) { return reinterpret_cast<WindowId>(hwnd); }

}  // namespace vrisk::host::win32
