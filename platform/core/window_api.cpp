#include "window_api.h"

#include "blocking_call.h"
#include "cooperative_worker.h"
#include "thread_queue.h"
#include "view.h"
#include "window_registry.h"

#include <string_view>
#include <vector>

using kplat::FromHandle;
using kplat::Window;

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    SendMessageTimeoutW(hWnd, Msg, wParam, lParam, SMTO_NORMAL, 0,
                        reinterpret_cast<PDWORD_PTR>(&result));
    return result;
}

LRESULT SendMessageTimeoutW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT, UINT,
                            PDWORD_PTR lpdwResult) {
    // A worker given up on must not reach a window that may be gone (see blocking_call.h).
    if (kplat::IsInertWorker())
        return 0;
    // A cooperative worker's send is a plain call on its owner's thread; once its slice is used
    // it first hands the thread back, so the window may have gone when it goes on.
    kplat::CooperativeWorker* const cooperative = kplat::CooperativeWorker::Current();
    if (cooperative)
        cooperative->BeforeSend();
    // Same thread: a direct call of the window procedure.
    if (Window* w = FromHandle(hWnd)) { // a window of the calling thread
        const kplat::CooperativeWorker::HandlerScope inHandler(cooperative);
        const LRESULT r = kplat::DispatchToWindow(*w, Msg, wParam, lParam);
        if (lpdwResult)
            *lpdwResult = static_cast<std::uintptr_t>(r);
        return 1;
    }
    // Another thread: the message waits in the owner's queue until it is handled.
    kplat::SentMessage m;
    m.hwnd = hWnd;
    m.msg = Msg;
    m.wParam = wParam;
    m.lParam = lParam;
    kplat::ThreadQueue* owner = kplat::EnqueueIfAlive(m);
    if (!owner || !owner->WaitForReply(m))
        return 0;
    if (lpdwResult)
        *lpdwResult = static_cast<std::uintptr_t>(m.result);
    return 1;
}

BOOL IsWindow(HWND hWnd) {
    return FromHandle(hWnd) != nullptr;
}

BOOL DestroyWindow(HWND hWnd) {
    Window* w = FromHandle(hWnd);
    if (!w || w->destroyCalled)
        return FALSE;
    // The window still exists while WM_DESTROY is handled: sends to it are still served.
    w->destroyCalled = true;
    kplat::DispatchToWindow(hWnd, WM_DESTROY, 0, 0);
    if ((w = FromHandle(hWnd)) != nullptr)
        kplat::DestroyWindowObject(*w);
    return TRUE;
}

namespace kplat {

LRESULT DispatchToWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* w = FromHandle(hwnd);
    return w ? DispatchToWindow(*w, msg, wParam, lParam) : 0;
}

LRESULT DispatchToWindow(Window& w, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (w.wnd)
        return w.wnd->WindowProc(msg, wParam, lParam);
    return w.classProc ? w.classProc(w, msg, wParam, lParam) : 0;
}

} // namespace kplat

BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
    Window* w = FromHandle(hWnd);
    if (!w)
        return FALSE;
    std::size_t n = 0;
    if (lpString)
        while (lpString[n] != u'\0')
            ++n;
    kplat::StoreWindowText(*w, std::u16string_view(lpString ? lpString : u"", n));
    return TRUE;
}

int GetWindowTextLengthW(HWND hWnd) {
    Window* w = FromHandle(hWnd);
    return w ? w->text.GetLength() : 0;
}

BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
    Window* w = FromHandle(hWnd);
    if (!w)
        return FALSE;
    const bool wasDisabled = !w->enabled;
    const bool enable = bEnable != FALSE;
    if (w->enabled != enable) {
        w->enabled = enable;
        kplat::NotifyChanged(*w, kplat::ChangeEnabled);
    }
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hWnd) {
    Window* w = FromHandle(hWnd);
    return w && w->enabled ? TRUE : FALSE;
}

HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
    Window* w = FromHandle(hDlg);
    Window* c = w ? ChildById(*w, nIDDlgItem) : nullptr;
    return c ? c->handle : nullptr;
}

namespace {
thread_local HWND t_focus = nullptr;
}

HWND SetFocus(HWND hWnd) {
    HWND old = t_focus;
    Window* w = FromHandle(hWnd);
    if (!w)
        return nullptr;
    if (old != hWnd) {
        t_focus = hWnd;
        if (Window* o = FromHandle(old))
            kplat::NotifyChanged(*o, kplat::ChangeFocus);
        kplat::NotifyChanged(*w, kplat::ChangeFocus);
    }
    return old;
}

HWND GetFocus() {
    return FromHandle(t_focus) ? t_focus : nullptr;
}

HMENU GetSystemMenu(HWND hWnd, BOOL) {
    Window* w = FromHandle(hWnd);
    if (!w || !w->sysMenu)
        return nullptr;
    return reinterpret_cast<HMENU>(w->sysMenu.get());
}

BOOL AppendMenuW(HMENU hMenu, UINT uFlags, std::uintptr_t uIDNewItem, LPCWSTR lpNewItem) {
    auto* menu = reinterpret_cast<kplat::SystemMenu*>(hMenu);
    if (!menu)
        return FALSE;
    kplat::MenuItem item;
    item.flags = uFlags;
    item.id = static_cast<UINT>(uIDNewItem);
    if (!(uFlags & MF_SEPARATOR) && lpNewItem)
        item.text = lpNewItem;
    menu->items.push_back(std::move(item));
    return TRUE;
}

BOOL IsIconic(HWND hWnd) {
    Window* w = FromHandle(hWnd);
    return w && w->iconic ? TRUE : FALSE;
}

BOOL GetClientRect(HWND hWnd, LPRECT lpRect) {
    Window* w = FromHandle(hWnd);
    if (!w || !lpRect)
        return FALSE;
    lpRect->left = 0;
    lpRect->top = 0;
    lpRect->right = w->pixelRect.right - w->pixelRect.left;
    lpRect->bottom = w->pixelRect.bottom - w->pixelRect.top;
    return TRUE;
}

int GetSystemMetrics(int nIndex) {
    switch (nIndex) {
    case SM_CXICON:
    case SM_CYICON:
        return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return 16;
    default:
        return 0;
    }
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) {
    // The control classes are always available; only the structure is checked.
    return picce && picce->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}
