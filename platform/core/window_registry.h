// Window objects: what the core knows of each window (class, styles, exact text, state), and the
// process-wide table that turns handles into objects. Handles are never reused, so a stale handle
// simply finds nothing. The dispatch of a message to a window is in window_api.h, the window
// procedure's default handling in default_window_proc.h, the view hook in view.h.
#pragma once

#include "text.h"
#include "thread_queue.h"
#include "win_types.h"
#include "window_target.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// One window. Threads and lifetime:
// - The table owns every Window; only DestroyWindowObject frees one, on the owner thread, when
//   DestroyWindow ends or the owner thread ends (DestroyWindowsOfQueue). Its handle is never
//   used again, so a stale handle finds nothing.
// - Other threads never keep a Window*. A lookup on the owner thread reads the handle's slot
//   atomics only (handle, object, owner queue); a send from another thread reads the slot under
//   the table's lock, with whether sends are refused, and gets the owner's queue, never the
//   object. Under the table's lock other threads read `queue` and `parent`
//   (DestroyWindowsOfQueue), which never change after creation.
// - Every other field belongs to the owner thread alone.
struct Window {
    HWND handle = nullptr;
    WindowKind kind = WindowKind::Static;
    DWORD style = 0;
    DWORD exStyle = 0;
    int id = -1;
    RECT dluRect{};   // position and size in dialog units (controls) or the dialog's size
    RECT pixelRect{}; // the same in pixels, relative to the parent's client area
    // Its text; shares its room with the text it was set from (DDX_Text), so that storing a
    // long text costs a reference and storing the same one again costs nothing.
    CString text;
    // The view heard of a change of text that it has not shown yet: a view that sets this when
    // told hears of no further change of the text until it clears it, as it shows the text.
    bool textPending = false;
    WORD iconOrdinal = 0; // icon controls: the icon resource shown
    // What assistive technology announces for the control (see CreateDialogFromTemplate).
    std::u16string accessibleName;
    bool enabled = true;
    bool visible = true;
    bool iconic = false;
    Window* parent = nullptr;      // a control's dialog
    HWND owner = nullptr;          // a dialog's owner
    std::vector<Window*> children; // a dialog's controls, in template order
    // The control found last for each slot of ids (ChildById); cleared when one goes.
    std::array<Window*, 16> childHints{};
    WindowTarget* wnd = nullptr; // the class-library object attached to the window
    // The window class's procedure: what the window does with a message when no class-library
    // object is attached (DefaultWindowProc for the windows a dialog template makes).
    LRESULT (*classProc)(Window& w, UINT msg, WPARAM wParam, LPARAM lParam) = nullptr;
    ThreadQueue* queue = nullptr; // the owning thread's queue
    std::unique_ptr<SystemMenu> sysMenu;
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    void* viewData = nullptr; // the view's widget for this window
    // DestroyWindow was called (its WM_DESTROY is being handled, or was): the window takes no
    // input and a second DestroyWindow fails, but it still exists and sends are still served.
    bool destroyCalled = false;
    // The object is being taken apart, with its children (DestroyWindowObject): sends are
    // refused from here on. Also set for controls destroyed with their dialog and for windows of
    // an ending thread, which get no WM_DESTROY.
    bool tearingDown = false;
};

// --- handle table ---
// Handles name a slot of the table (their low kSlotBits bits) and a generation.
namespace detail {
constexpr unsigned kSlotBits = 16;
constexpr std::size_t kSlotCount = std::size_t{1} << kSlotBits;

struct HandleSlot {
    std::atomic<std::uintptr_t> handle{0}; // 0 while free or changing
    std::atomic<Window*> window{nullptr};
    std::atomic<ThreadQueue*> owner{nullptr};
    bool refusing = false; // under the table's lock: the window is being destroyed, sends fail
};
extern HandleSlot g_handleSlots[kSlotCount];
} // namespace detail

// Informs the view of a change of w (ChangeBits of view.h); nothing without a view or before w's
// dialog has its widgets.
void NotifyChanged(Window& w, unsigned what);
// Whether a and b hold the same code units. Short texts (counts) are compared in place, four
// units at a time; longer ones as bytes, since the character-wise traits of char16_t are
// several times slower.
inline bool SameUnits(std::u16string_view a, std::u16string_view b) {
    const std::size_t n = a.size();
    if (n != b.size())
        return false;
    if (n > 16)
        return std::memcmp(a.data(), b.data(), n * sizeof(char16_t)) == 0;
    if (n >= 4) {
        auto four = [](const char16_t* p) {
            std::uint64_t v;
            std::memcpy(&v, p, sizeof v);
            return v;
        };
        // The last four overlap those before them when n is not a multiple of four.
        for (std::size_t i = 0; i + 4 < n; i += 4)
            if (four(a.data() + i) != four(b.data() + i))
                return false;
        return four(a.data() + n - 4) == four(b.data() + n - 4);
    }
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}
// Replaces w's text with text, which differs from it, and tells the view unless it has yet to
// show an earlier change. A CString's room is shared, not copied.
void ReplaceWindowText(Window& w, std::u16string_view text);
void ReplaceWindowText(Window& w, const CString& text);
// Stores text as w's exact code units when they differ, and then tells the view. Inline: a
// refresh writes every bound text once per file, and most of them are unchanged.
inline void StoreWindowText(Window& w, std::u16string_view text) {
    if (!SameUnits(w.text.View(), text))
        ReplaceWindowText(w, text);
}
// The same for a text of the program's: one that holds the room w's text holds is equal to it
// without a comparison (a bound text left as it was since the last refresh).
inline void StoreWindowText(Window& w, const CString& text) {
    if (!SameRoom(w.text, text) && !SameUnits(w.text.View(), text.View()))
        ReplaceWindowText(w, text);
}

// The first of dialog's controls with id, or null. The control found last for the id's slot is
// looked at first: a refresh looks up the same controls for every file.
inline Window* ChildById(Window& dialog, int id) {
    Window*& hint = dialog.childHints[static_cast<unsigned>(id) % dialog.childHints.size()];
    if (hint && hint->id == id)
        return hint;
    for (Window* c : dialog.children)
        if (c->id == id)
            return hint = c;
    return nullptr;
}

// Creates a window object owned by the calling thread and returns it; the handle is new.
Window& CreateWindowObject(WindowKind kind, Window* parent);
// Looks up a window of the calling thread without a lock; null for a handle that is gone or
// belongs to another thread. Inline: the owner thread looks its windows up several times per
// message. A slot that names the calling thread as its owner can change only on that thread
// (windows are created and destroyed on their own thread), so the rest of it is stable.
inline Window* FromHandle(HWND hwnd) {
    const auto h = reinterpret_cast<std::uintptr_t>(hwnd);
    const detail::HandleSlot& s = detail::g_handleSlots[h & (detail::kSlotCount - 1)];
    ThreadQueue* const self = ThreadQueue::CurrentIfAny();
    if (!self || s.owner.load(std::memory_order_relaxed) != self ||
        s.handle.load(std::memory_order_relaxed) != h)
        return nullptr;
    return s.window.load(std::memory_order_relaxed);
}
// The table's record of hwnd's handle: it holds hwnd for as long as the window exists, and
// never again after (handles are not reused). A caller on the owner thread that holds on to a
// Window* across calls that may destroy it checks this first, one load instead of FromHandle.
inline const std::atomic<std::uintptr_t>& HandleRecord(HWND hwnd) {
    return detail::g_handleSlots[reinterpret_cast<std::uintptr_t>(hwnd) & (detail::kSlotCount - 1)]
        .handle;
}
// Removes the window and its children from the table, fails sends waiting for them, tells the
// view and the attached objects, and frees them. Must run on the owner thread.
void DestroyWindowObject(Window& w);
// Destroys every window still owned by queue; a thread's windows go this way when it ends,
// before its queue.
void DestroyWindowsOfQueue(ThreadQueue* queue);
// For a send from another thread: puts m in the queue of its window's owner and returns that
// queue (for ThreadQueue::WaitForReply); null, with nothing queued, when the window no longer
// exists or is being destroyed.
ThreadQueue* EnqueueIfAlive(SentMessage& m);

} // namespace kplat
