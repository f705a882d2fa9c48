// What a window's table entry knows of the class-library object attached to it (a CWnd).
#pragma once

#include "win_types.h"

namespace kplat {

// The object attached to a window: it receives the window's messages (DispatchToWindow), and it
// is told when the window is gone, so that it lets go of the handle. Owner thread only.
class WindowTarget {
public:
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) = 0;
    virtual void WindowGone(HWND hwnd) = 0;

protected:
    ~WindowTarget() = default;
};

} // namespace kplat
