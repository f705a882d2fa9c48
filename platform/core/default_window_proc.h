// The window procedure's default handling: what a message does when no class-library object
// handles it (see cwnd.h for the list). It sits above the window calls (window_api.h), which
// reach it only through a window's class procedure.
#pragma once

#include "win_types.h"

namespace kplat {

struct Window;

// The procedure of windows with no class-library object, and the default processing of those
// with one.
LRESULT DefaultWindowProc(Window& w, UINT msg, WPARAM wParam, LPARAM lParam);

} // namespace kplat
