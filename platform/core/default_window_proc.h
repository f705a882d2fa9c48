// The window procedure's default handling: what a message does when no class-library object
// handles it (see cwnd.h for the list), and the dispatch of a message to a window.
#pragma once

#include "win_types.h"

namespace kplat {

struct Window;

// Dispatches a message to the window's procedure (its class-library object, or the default
// procedure). Owner thread only; 0 for a handle that is gone.
LRESULT DispatchToWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// The procedure of windows with no class-library object, and the default processing of those
// with one.
LRESULT DefaultWindowProc(Window& w, UINT msg, WPARAM wParam, LPARAM lParam);

} // namespace kplat
