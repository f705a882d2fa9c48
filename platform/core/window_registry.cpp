#include "window_registry.h"

#include "futex.h"
#include "thread_queue.h"
#include "view.h"

#include <algorithm>
#include <atomic>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_map>

namespace kplat {

namespace {

// Lookups read the slots without a lock (the walk looks windows up several times per entry),
// and so do cross-thread sends, inside the send section below; creation and destruction take
// the table's lock.
using detail::g_handleSlots;
using detail::kSlotBits;
using detail::kSlotCount;

// The lock has a line of its own: creations and destructions take it, and nothing else may share
// its line.
struct Registry {
    alignas(64) std::shared_mutex mutex;
    alignas(64) std::unordered_map<HWND, std::unique_ptr<Window>> windows; // under the lock
    std::vector<std::uint32_t> freeSlots;
    std::uint32_t usedSlots = 1; // slot 0 is never used
    std::uintptr_t nextGeneration = 1;
};

// The send section: senders inside it found a window alive and are publishing a message for
// it. A destruction refuses sends to the window first and then waits until the section is
// empty, so every message that got past the check is published before the destruction fails
// the waiting ones, and no sender touches the owner's queue after its windows are gone. Both
// sides are sequentially consistent (a sender counts itself in, then reads `refusing`; a
// destruction sets `refusing`, then reads the count), so at least one sees the other. The
// count of senders inside is in the low bits, and kWaiting marks a destruction asleep on it.
constexpr std::uint32_t kWaiting = 0x80000000u;
// A line of its own: senders write it per message, and nothing else may share it with them.
struct alignas(64) SendingCount {
    std::atomic<std::uint32_t> value{0};
    char pad[64 - sizeof(std::atomic<std::uint32_t>)];
};
SendingCount g_sendingLine;

class SendSection {
public:
    SendSection() { g_sendingLine.value.fetch_add(1, std::memory_order_seq_cst); }
    ~SendSection() {
        const std::uint32_t before = g_sendingLine.value.fetch_sub(1, std::memory_order_release);
        if (before == (kWaiting | 1)) {
            g_sendingLine.value.fetch_and(~kWaiting, std::memory_order_relaxed);
            FutexWakeAll(g_sendingLine.value);
        }
    }
    SendSection(const SendSection&) = delete;
    SendSection& operator=(const SendSection&) = delete;
};

// Waits until no sender is inside the send section; senders are there for a few instructions.
void AwaitSendSectionEmpty() {
    for (int spins = 0;; ++spins) {
        std::uint32_t v = g_sendingLine.value.load(std::memory_order_seq_cst);
        if ((v & ~kWaiting) == 0)
            return;
        if (spins < 100) {
            CpuRelax();
            continue;
        }
        // Asleep until the last one leaves (it may run on this very CPU, at a lower priority).
        if (!(v & kWaiting) &&
            !g_sendingLine.value.compare_exchange_weak(v, v | kWaiting, std::memory_order_seq_cst))
            continue;
        FutexWait(g_sendingLine.value, v | kWaiting);
    }
}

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

Window& CreateWindowObject(WindowKind kind, Window* parent) {
    auto w = std::make_unique<Window>();
    w->kind = kind;
    w->parent = parent;
    w->queue = &ThreadQueue::Current();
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
    s.refusing.store(false, std::memory_order_release);
    s.handle.store(reinterpret_cast<std::uintptr_t>(ref.handle), std::memory_order_release);
    r.windows.emplace(ref.handle, std::move(w));
    if (parent)
        parent->children.push_back(&ref);
    return ref;
}

EnqueueResult EnqueueIfAlive(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, ThreadQueue*& owner,
                             std::uint32_t& ticket) {
    if (!hwnd)
        return EnqueueResult::Gone;
    const SendSection inside;
    detail::HandleSlot& s = g_handleSlots[SlotOf(hwnd)];
    const auto h = reinterpret_cast<std::uintptr_t>(hwnd);
    if (s.handle.load(std::memory_order_acquire) != h || s.refusing.load(std::memory_order_seq_cst))
        return EnqueueResult::Gone;
    // Inside the section, a window found alive stays so (and keeps its owner) until we leave.
    ThreadQueue* queue = s.owner.load(std::memory_order_acquire);
    if (!queue->TryEnqueue(hwnd, msg, wParam, lParam, ticket))
        return EnqueueResult::Full;
    owner = queue;
    return EnqueueResult::Queued;
}

void DestroyWindowObject(Window& w) {
    w.tearingDown = true;
    g_handleSlots[SlotOf(w.handle)].refusing.store(true, std::memory_order_seq_cst);
    AwaitSendSectionEmpty();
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
