// The window-system calls: messages, texts, state, menus, icons and metrics.
//
// This provides a subset of the original; that is intentional: it holds the calls the program
// and this layer's view make, with the behaviour they rely on, and leaves the rest out.
// - Threads: the sends work from any thread. Every other call works on the calling thread's
//   own windows only and treats another thread's window as one that does not exist (IsWindow
//   gives FALSE, the rest fail or give 0 or null).
// - SendMessageTimeoutW ignores fuFlags and uTimeout: it always waits until the message is
//   handled, which is what the only time-out used, 0, means. To a window of the calling thread
//   it calls the window procedure directly; to another thread's window the message waits until
//   one of that thread's message loops handles it. It returns 1 once handled, 0 at once for a
//   window that does not exist, and 0 when the window is destroyed or its thread ends before
//   handling it. SendMessageW is the same send, returning the handler's result (0 on failure).
// - Windows are created only from dialog templates (see dialog.h); DestroyWindow sends
//   WM_DESTROY and then destroys the window with its controls.
// - Focus is one window per thread; SetFocus and GetFocus know nothing of activation.
// - GetSystemMenu ignores bRevert and gives the window's own menu (null without WS_SYSMENU);
//   AppendMenuW only appends, and the view honours MF_SEPARATOR, MF_GRAYED and MF_DISABLED.
// - GetClientRect gives the size the template set, in pixels; the windows do not resize.
// - GetSystemMetrics returns fixed values: 32 for SM_CXICON and SM_CYICON, 16 for SM_CXSMICON
//   and SM_CYSMICON, 0 for any other index.
// - DrawIcon draws only into a paint context of CPaintDC (gdi.h); InitCommonControlsEx only
//   checks the structure's size, since the control classes are always there.
#pragma once

#include "win_types.h"

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Sends and waits until the window's thread has handled the message; a time-out of 0 means no
// time-out. Returns 0 when the window does not exist or is destroyed before handling it, and at
// once on a worker that was given up on (blocking_call.h).
LRESULT SendMessageTimeoutW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags,
                            UINT uTimeout, PDWORD_PTR lpdwResult);
BOOL IsWindow(HWND hWnd);
BOOL DestroyWindow(HWND hWnd);
BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString);
int GetWindowTextLengthW(HWND hWnd);
BOOL EnableWindow(HWND hWnd, BOOL bEnable);
BOOL IsWindowEnabled(HWND hWnd);
HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
HWND SetFocus(HWND hWnd);
HWND GetFocus();
HMENU GetSystemMenu(HWND hWnd, BOOL bRevert);
BOOL AppendMenuW(HMENU hMenu, UINT uFlags, std::uintptr_t uIDNewItem, LPCWSTR lpNewItem);
BOOL IsIconic(HWND hWnd);
BOOL GetClientRect(HWND hWnd, LPRECT lpRect);
int GetSystemMetrics(int nIndex);
BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon);
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);

namespace kplat {
// Dispatches a message to the window's procedure: its class-library object, or the window
// class's procedure. Owner thread only; 0 for a handle that is gone.
LRESULT DispatchToWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The same for a window the caller has just looked up.
struct Window;
LRESULT DispatchToWindow(Window& w, UINT msg, WPARAM wParam, LPARAM lParam);
} // namespace kplat
