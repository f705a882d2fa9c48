#include "window_registry.h"

#include "cwnd.h"
#include "thread_queue.h"
#include "view.h"
#include "window_api.h"

#include <algorithm>
#include <atomic>
#include <shared_mutex>
#include <unordered_map>

namespace kplat {

namespace {

struct Registry {
    std::shared_mutex mutex;
    std::unordered_map<HWND, std::unique_ptr<Window>> windows;
    std::uintptr_t nextHandle = 0x10000;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

View* g_view = nullptr;

} // namespace

void SetView(View* view) {
    g_view = view;
}
View* CurrentView() {
    return g_view;
}

Window& CreateWindowObject(WindowKind kind, Window* parent) {
    auto w = std::make_unique<Window>();
    w->kind = kind;
    w->parent = parent;
    w->queue = &ThreadQueue::Current();
    Registry& r = TheRegistry();
    std::unique_lock<std::shared_mutex> g(r.mutex);
    r.nextHandle += 4;
    w->handle = reinterpret_cast<HWND>(r.nextHandle);
    Window& ref = *w;
    r.windows.emplace(w->handle, std::move(w));
    if (parent)
        parent->children.push_back(&ref);
    return ref;
}

Window* FromHandle(HWND hwnd) {
    if (!hwnd)
        return nullptr;
    Registry& r = TheRegistry();
    std::shared_lock<std::shared_mutex> g(r.mutex);
    auto it = r.windows.find(hwnd);
    return it == r.windows.end() ? nullptr : it->second.get();
}

bool IsOwnedByCallingThread(const Window& w) {
    return w.queue == &ThreadQueue::Current();
}

bool EnqueueIfAlive(HWND hwnd, SentMessage& m, ThreadQueue** ownerQueue) {
    Registry& r = TheRegistry();
    std::shared_lock<std::shared_mutex> g(r.mutex);
    auto it = r.windows.find(hwnd);
    if (it == r.windows.end() || it->second->destroying)
        return false;
    *ownerQueue = it->second->queue;
    it->second->queue->Enqueue(m);
    return true;
}

void DestroyWindowObject(Window& w) {
    {
        std::unique_lock<std::shared_mutex> g(TheRegistry().mutex);
        w.destroying = true;
    }
    // Children first, then the window itself; each send waiting for one of them fails.
    while (!w.children.empty())
        DestroyWindowObject(*w.children.back());
    if (g_view && w.viewData)
        g_view->WindowDestroyed(w);
    if (w.wnd && w.wnd->m_hWnd == w.handle)
        w.wnd->m_hWnd = nullptr;
    ThreadQueue* queue = w.queue;
    const HWND handle = w.handle;
    std::unique_ptr<Window> owned;
    {
        Registry& r = TheRegistry();
        std::unique_lock<std::shared_mutex> g(r.mutex);
        auto it = r.windows.find(handle);
        if (it != r.windows.end()) {
            owned = std::move(it->second);
            r.windows.erase(it);
        }
    }
    if (w.parent) {
        auto& siblings = w.parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), &w), siblings.end());
    }
    queue->FailSentTo(handle);
}

void DestroyWindowsOfQueue(ThreadQueue* queue) {
    for (;;) {
        Window* top = nullptr;
        {
            Registry& r = TheRegistry();
            std::shared_lock<std::shared_mutex> g(r.mutex);
            for (auto& [h, w] : r.windows)
                if (w->queue == queue && !w->parent) {
                    top = w.get();
                    break;
                }
        }
        if (!top)
            return;
        DestroyWindowObject(*top);
    }
}

void NotifyChanged(Window& w, unsigned what) {
    if (g_view && (w.viewData || (w.parent && w.parent->viewData)))
        g_view->WindowChanged(w, what);
}

namespace {

LRESULT DefaultSysCommand(Window& w, WPARAM wParam, LPARAM) {
    switch (wParam & 0xFFF0) {
    case SC_CLOSE:
        return SendMessageW(w.handle, WM_CLOSE, 0, 0);
    case SC_MINIMIZE:
        if (!w.iconic) {
            w.iconic = true;
            if (g_view)
                g_view->Minimize(w);
            NotifyChanged(w, ChangeIconic);
        }
        return 0;
    case SC_RESTORE:
        if (w.iconic) {
            w.iconic = false;
            if (g_view)
                g_view->Restore(w);
            NotifyChanged(w, ChangeIconic);
        }
        return 0;
    case SC_MOVE:
        if (g_view)
            g_view->StartMove(w);
        return 0;
    case SC_KEYMENU:
        if (g_view && w.sysMenu)
            g_view->OpenSystemMenu(w);
        return 0;
    default:
        return 0;
    }
}

} // namespace

// The procedure of windows with no class-library object, and the default processing of those
// with one.
LRESULT DefaultWindowProc(Window& w, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_SETTEXT:
        SetWindowTextW(w.handle, reinterpret_cast<LPCWSTR>(lParam));
        return TRUE;
    case WM_SETICON: {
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

LRESULT DispatchToWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool) {
    Window* w = FromHandle(hwnd);
    if (!w)
        return 0;
    if (w->wnd)
        return w->wnd->WindowProc(msg, wParam, lParam);
    return DefaultWindowProc(*w, msg, wParam, lParam);
}

} // namespace kplat
