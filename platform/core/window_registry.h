// Window objects: what the core knows of each window (class, styles, exact text, state), and the
// process-wide table that turns handles into objects. Handles are never reused, so a stale handle
// simply finds nothing.
#pragma once

#include "win_types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CWnd;

namespace kplat {

class ThreadQueue;

enum class WindowKind { Dialog, Edit, Button, GroupBox, Static, Icon };

struct MenuItem {
    UINT flags = 0;
    UINT id = 0;
    std::u16string text;
};

struct SystemMenu {
    std::vector<MenuItem> items; // the items beyond the standard ones, in order
};

// What changed on a window, for the view.
enum ChangeBits : unsigned {
    ChangeText = 1,
    ChangeEnabled = 2,
    ChangeFocus = 4,
    ChangeIcon = 8,
    ChangeMenu = 16,
    ChangeVisible = 32,
    ChangeIconic = 64,
};

struct Window {
    HWND handle = nullptr;
    WindowKind kind = WindowKind::Static;
    DWORD style = 0;
    DWORD exStyle = 0;
    int id = -1;
    RECT dluRect{};   // position and size in dialog units (controls) or the dialog's size
    RECT pixelRect{}; // the same in pixels, relative to the parent's client area
    std::u16string text;
    WORD iconOrdinal = 0; // icon controls: the icon resource shown
    // What assistive technology announces for the control (see CreateDialogFromTemplate).
    std::u16string accessibleName;
    bool enabled = true;
    bool visible = true;
    bool iconic = false;
    Window* parent = nullptr;      // a control's dialog
    HWND owner = nullptr;          // a dialog's owner
    std::vector<Window*> children; // a dialog's controls, in template order
    CWnd* wnd = nullptr;           // the class-library object attached to the window
    ThreadQueue* queue = nullptr;  // the owning thread's queue
    std::unique_ptr<SystemMenu> sysMenu;
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    void* viewData = nullptr;    // the view's widget for this window
    bool destroyStarted = false; // DestroyWindow has begun (WM_DESTROY being handled)
    bool destroying = false;     // sends are refused from here on
};

// --- handle table ---
// Creates a window object owned by the calling thread and returns it; the handle is new.
Window& CreateWindowObject(WindowKind kind, Window* parent);
// Looks up a window of the calling thread without a lock; null for a handle that is gone or
// belongs to another thread.
Window* FromHandle(HWND hwnd);
// Removes the window and its children from the table, fails sends waiting for them and tells
// the view. Must run on the owner thread.
void DestroyWindowObject(Window& w);
// Destroys every window still owned by queue (its thread is ending).
void DestroyWindowsOfQueue(ThreadQueue* queue);
// For a send from another thread: claims a ticket on the owner's queue and publishes the
// message under the table's lock, so that a window destroyed meanwhile cannot be missed. Gone
// when hwnd no longer exists (or is being destroyed); Full when the owner's ring has no free
// slot (nothing claimed: wait with a FullRingWait and try again). On Queued, owner and ticket
// are set for ThreadQueue::WaitForReply.
enum class EnqueueResult { Gone, Queued, Full };
EnqueueResult EnqueueIfAlive(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, ThreadQueue*& owner,
                             std::uint32_t& ticket);
// Posts task to the queue of hwnd's thread; false when hwnd is gone. Any thread.
bool PostIfAlive(HWND hwnd, std::function<void()> task);

// Dispatches a message to the window's procedure (its class-library object, or the default
// procedure of its class). Owner thread only.
LRESULT DispatchToWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool sent);

// Informs the view of a change (no-op without a view).
void NotifyChanged(Window& w, unsigned what);

} // namespace kplat

namespace kplat {
LRESULT DefaultWindowProc(Window& w, UINT msg, WPARAM wParam, LPARAM lParam);
}
