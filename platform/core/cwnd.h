// The class-library window objects: command targets with message maps, windows, buttons.
//
// This provides a subset of the original; that is intentional: the program's dialogs and
// controls need no more.
// - A CWnd never creates a window: it is attached to one that a dialog template made
//   (SubclassWindow, or CDialog for its own window) and detached again by Detach or its
//   destructor, which leaves the window alive. Its calls act on windows of the calling thread
//   only, like the window calls of window_api.h.
// - WindowProc looks the message up in the message maps (message_map.h) and otherwise hands it
//   to DefWindowProc, the layer's default window procedure. That procedure handles WM_SETTEXT
//   (stores the text), WM_SETICON (stores the big or small icon, returns the one before),
//   WM_CLOSE (a dialog sends itself the Cancel command; other windows ignore it),
//   WM_SYSCOMMAND (SC_CLOSE sends WM_CLOSE; SC_MINIMIZE and SC_RESTORE set the minimised state
//   and tell the view; SC_MOVE and SC_KEYMENU ask the view to move the window or open its
//   system menu; the rest do nothing) and WM_ICONERASEBKGND (returns 1); every other message
//   gives 0, so WM_PAINT paints nothing of its own and WM_QUERYDRAGICON gives no drag icon.
// - Default() repeats that default processing for the message this thread is handling (0
//   outside a handler); the default handlers OnPaint, OnSysCommand, OnQueryDragIcon and
//   OnDestroy do just that.
// - UpdateData always succeeds: the exchange has no validation.
// - CMenu wraps a system menu only: FromHandle gives one temporary object per thread, and
//   AppendMenu is its only operation. CButton adds nothing to CWnd.
#pragma once

#include "message_map.h"
#include "text.h"
#include "win_types.h"
#include "window_target.h"

class CDataExchange;
class CMenu;

class CCmdTarget {
public:
    virtual ~CCmdTarget() = default;

    // The first entry for (message, code, id) in this class's map or its bases', or null.
    const kplat::MessageMapEntry* FindMessageEntry(UINT message, UINT code, UINT id) const;
    // Calls an entry's handler with the message's arguments.
    LRESULT CallMessageEntry(const kplat::MessageMapEntry& entry, WPARAM wParam, LPARAM lParam);

protected:
    static const kplat::MessageMap* GetThisMessageMap();
    virtual const kplat::MessageMap* GetMessageMap() const;
};

class CWnd : public CCmdTarget, public kplat::WindowTarget {
public:
    CWnd() = default;
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    // Attaches this object to an existing window so that its messages reach this object.
    BOOL SubclassWindow(HWND hWnd);
    HWND Detach();

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Default processing of the message being handled.
    LRESULT Default();

    void SetWindowText(LPCTSTR lpszString);
    void SetWindowTextW(LPCTSTR lpszString) { SetWindowText(lpszString); }
    void GetWindowText(CString& rString) const;
    int GetWindowTextLength() const;
    BOOL EnableWindow(BOOL bEnable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    virtual void DoDataExchange(CDataExchange* pDX);
    CMenu* GetSystemMenu(BOOL bRevert) const;
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    HICON SetIcon(HICON hIcon, BOOL bBigIcon);
    BOOL IsIconic() const;
    void GetClientRect(LPRECT lpRect) const;
    BOOL DestroyWindow();

    // Default handlers: each does the default processing of its message.
    void OnPaint();
    void OnSysCommand(UINT nID, LPARAM lParam);
    HCURSOR OnQueryDragIcon();
    void OnDestroy();

    DECLARE_MESSAGE_MAP()

private:
    // The window is being destroyed: this object no longer refers to it.
    void WindowGone(HWND hwnd) override;
};

class CButton : public CWnd {};

class CMenu {
public:
    HMENU m_hMenu = nullptr;
    // A menu object for the handle, valid until the next call on this thread; null for null.
    static CMenu* FromHandle(HMENU hMenu);
    BOOL AppendMenu(UINT nFlags, UINT nIDNewItem = 0, LPCTSTR lpszNewItem = nullptr);
    BOOL AppendMenuW(UINT nFlags, UINT nIDNewItem = 0, LPCTSTR lpszNewItem = nullptr) {
        return AppendMenu(nFlags, nIDNewItem, lpszNewItem);
    }
};
