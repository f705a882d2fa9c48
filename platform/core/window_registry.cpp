#include "window_registry.h"

#include "thread_queue.h"
#include "view.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_map>

namespace kplat {

namespace {

// Lookups on the owner thread read the slots without a lock (the walk looks windows up several
// times per entry); creation and destruction change them under the table's lock, and a send from
// another thread reads them under it (EnqueueIfAlive).
using detail::g_handleSlots;
using detail::kSlotBits;
using detail::kSlotCount;

struct Registry {
    std::shared_mutex mutex;
    std::unordered_map<HWND, std::unique_ptr<Window>> windows; // under the lock
    std::vector<std::uint32_t> freeSlots;
    std::uint32_t usedSlots = 1; // slot 0 is never used
    std::uintptr_t nextGeneration = 1;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

std::size_t SlotOf(HWND hwnd) {
    return reinterpret_cast<std::uintptr_t>(hwnd) & (kSlotCount - 1);
}

} // namespace

namespace detail {
alignas(64) constinit HandleSlot g_handleSlots[kSlotCount];
} // namespace detail

namespace {

// A thread's windows go when it ends, before its queue (made first, so gone after this),
// failing the sends waiting for them.
class WindowsOfThread {
public:
    explicit WindowsOfThread(ThreadQueue& queue) : m_queue(queue) {}
    ~WindowsOfThread() { DestroyWindowsOfQueue(&m_queue); }
    WindowsOfThread(const WindowsOfThread&) = delete;
    WindowsOfThread& operator=(const WindowsOfThread&) = delete;

private:
    ThreadQueue& m_queue;
};

} // namespace

void NotifyChanged(Window& w, unsigned what) {
    View* view = CurrentView();
    if (view && (w.viewData || (w.parent && w.parent->viewData)))
        view->WindowChanged(w, what);
}

void ReplaceWindowText(Window& w, std::u16string_view text) {
    // Into the room the window holds when it is its own and large enough.
    w.text = text;
    if (!w.textPending)
        NotifyChanged(w, ChangeText);
}

void ReplaceWindowText(Window& w, const CString& text) {
    w.text = text;
    if (!w.textPending)
        NotifyChanged(w, ChangeText);
}

Window& CreateWindowObject(WindowKind kind, Window* parent) {
    auto w = std::make_unique<Window>();
    w->kind = kind;
    w->parent = parent;
    w->queue = &ThreadQueue::Current();
    thread_local const WindowsOfThread windowsOfThread(*w->queue);
    Registry& r = TheRegistry();
    std::unique_lock<std::shared_mutex> g(r.mutex);
    std::uint32_t slot;
    if (!r.freeSlots.empty()) {
        slot = r.freeSlots.back();
        r.freeSlots.pop_back();
    } else if (r.usedSlots < kSlotCount) {
        slot = r.usedSlots++;
    } else {
        throw std::runtime_error("too many windows");
    }
    w->handle = reinterpret_cast<HWND>((r.nextGeneration++ << kSlotBits) | slot);
    Window& ref = *w;
    detail::HandleSlot& s = g_handleSlots[slot];
    s.window.store(&ref, std::memory_order_release);
    s.owner.store(ref.queue, std::memory_order_release);
    s.refusing = false;
    s.handle.store(reinterpret_cast<std::uintptr_t>(ref.handle), std::memory_order_release);
    r.windows.emplace(ref.handle, std::move(w));
    if (parent)
        parent->children.push_back(&ref);
    return ref;
}

ThreadQueue* EnqueueIfAlive(SentMessage& m) {
    if (!m.hwnd)
        return nullptr;
    // Under the lock a window found alive stays so, with its owner, until the message is in the
    // owner's queue: the window's destruction refuses sends under the lock before it fails the
    // ones waiting, and the owner's queue outlives its windows.
    Registry& r = TheRegistry();
    std::shared_lock<std::shared_mutex> g(r.mutex);
    const detail::HandleSlot& s = g_handleSlots[SlotOf(m.hwnd)];
    if (s.handle.load(std::memory_order_relaxed) != reinterpret_cast<std::uintptr_t>(m.hwnd) ||
        s.refusing)
        return nullptr;
    ThreadQueue* queue = s.owner.load(std::memory_order_relaxed);
    queue->Enqueue(m);
    return queue;
}

void DestroyWindowObject(Window& w) {
    w.tearingDown = true;
    {
        std::unique_lock<std::shared_mutex> g(TheRegistry().mutex);
        g_handleSlots[SlotOf(w.handle)].refusing = true;
    }
    // Children first, then the window itself; each send waiting for one of them fails.
    while (!w.children.empty())
        DestroyWindowObject(*w.children.back());
    if (View* view = CurrentView(); view && w.viewData)
        view->WindowDestroyed(w);
    if (w.wnd)
        w.wnd->WindowGone(w.handle);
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
            const std::size_t slot = SlotOf(handle);
            g_handleSlots[slot].handle.store(0, std::memory_order_release);
            g_handleSlots[slot].window.store(nullptr, std::memory_order_release);
            g_handleSlots[slot].owner.store(nullptr, std::memory_order_release);
            r.freeSlots.push_back(static_cast<std::uint32_t>(slot));
        }
    }
    if (w.parent) {
        auto& siblings = w.parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), &w), siblings.end());
        w.parent->childHints.fill(nullptr);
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

} // namespace kplat
