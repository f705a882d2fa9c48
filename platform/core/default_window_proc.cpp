/*
 * Gives messages their default effect by changing the window record first and then telling the
 * view or sending a follow-up message. Close requests pass through several messages, SC_CLOSE to
 * WM_CLOSE to the Cancel command, so a window object's handler can step in at each stage.
 */
#include "default_window_proc.h"

#include "view.h"
#include "window_api.h"
#include "window_registry.h"

namespace kplat {

namespace {

LRESULT DefaultSysCommand(Window& w, WPARAM wParam, LPARAM) {
    View* view = CurrentView();
    // The low four bits of a system command are not part of its number: 0xF012 masks to 0xF010,
    // SC_MOVE.
    switch (wParam & 0xFFF0) {
    case SC_CLOSE:
        return SendMessageW(w.handle, WM_CLOSE, 0, 0);
    case SC_MINIMIZE:
        // Repeating the command on a minimized window neither calls the view nor reports a change.
        if (!w.iconic) {
            w.iconic = true;
            if (view)
                view->Minimize(w);
            NotifyChanged(w, ChangeIconic);
        }
        return 0;
    case SC_RESTORE:
        if (w.iconic) {
            w.iconic = false;
            if (view)
                view->Restore(w);
            NotifyChanged(w, ChangeIconic);
        }
        return 0;
    case SC_MOVE:
        if (view)
            view->StartMove(w);
        return 0;
    case SC_KEYMENU:
        if (view && w.sysMenu)
            view->OpenSystemMenu(w);
        return 0;
    default:
        return 0;
    }
}

} // namespace

LRESULT DefaultWindowProc(Window& w, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_SETTEXT:
        SetWindowTextW(w.handle, reinterpret_cast<LPCWSTR>(lParam));
        return TRUE;
    case WM_SETICON: {
        // Any wParam other than ICON_BIG selects the small icon.
        HICON& slot = wParam == ICON_BIG ? w.bigIcon : w.smallIcon;
        HICON old = slot;
        slot = reinterpret_cast<HICON>(lParam);
        NotifyChanged(w, ChangeIcon);
        return reinterpret_cast<LRESULT>(old);
    }
    case WM_CLOSE:
        if (w.kind == WindowKind::Dialog)
            return SendMessageW(w.handle, WM_COMMAND, IDCANCEL, 0);
        return 0;
    case WM_SYSCOMMAND:
        return DefaultSysCommand(w, wParam, lParam);
    case WM_ICONERASEBKGND:
        return 1;
    default:
        return 0;
    }
}

} // namespace kplat
