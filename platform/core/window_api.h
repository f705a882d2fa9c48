// The window-system calls: messages, texts, state, menus, icons and metrics.
#pragma once

#include "win_types.h"

#include <string_view>

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Sends and waits until the window's thread has handled the message; a time-out of 0 means no
// time-out. Returns 0 when the window does not exist or is destroyed before handling it, and at
// once on a worker that was given up on (blocking_call.h).
LRESULT SendMessageTimeoutW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags,
                            UINT uTimeout, PDWORD_PTR lpdwResult);
BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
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
// SetWindowTextW with the length known: stores the exact code units when they differ.
bool SetWindowTextView(HWND hWnd, std::u16string_view text);
// The same for control id of a dialog, with a single lookup; false when there is no such
// control.
bool SetDlgItemTextView(HWND hDlg, int id, std::u16string_view text);
} // namespace kplat
