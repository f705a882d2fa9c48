// The message queue of a thread that owns windows: messages sent to its windows from other
// threads, tasks posted to it (input, timers of the view, test drivers), and the cooperative
// workers it serves between its messages (cooperative_worker.h).
//
// A sent message: the hand-off protocol
// -------------------------------------
// Every send from another thread travels in one slot of the owner's ring of kSlots slots; a
// slot is one cache line holding the whole exchange (arguments, state, result), so a send and
// its reply move as little as possible between the cores. Tickets number the sends in the order
// they are made; ticket t uses slot t % kSlots, and the slot's turn word says which ticket may
// take it: turn == t means free for ticket t. Per use, a slot goes through:
//
//            sender                 owner                       sender
//   Free ──────────────> Posted ──────────────> Done ──────────────────> Free, turn = t + kSlots
//   (turn == t: claimed,  (handled;    └──────> Failed (its window was destroyed, or the
//    then filled)          result set)                 owner's thread ended, before handling)
//
//   Posted | Sleeping: the sender gave up spinning and sleeps on the state word; the owner's
//   final exchange sees the bit and wakes it.
//
// Who writes what:
//   - A sender claims ticket t by advancing m_tail from t to t + 1, only while slot t's turn is
//     t (inside the window table's send section, having found the window alive:
//     window_registry.cpp). It
//     fills the arguments and publishes with state = Posted. From then on it writes only the
//     Sleeping bit, until the state is final; then it reads result, sets the state Free and
//     passes the slot on (turn = t + kSlots). A full ring refuses the claim: the sender waits
//     outside the section until some slot is passed on, and tries again.
//   - The owner keeps its own head ticket. It handles the head slot when it is Posted, and skips
//     tickets already failed or passed on. It writes result, then the final state with one
//     exchange.
//   - Done guarantees: the handler has returned and result holds its value. The owner touches
//     nothing of the send's arguments afterwards, so the sender may free what they point to at
//     once. Failed guarantees the same, with no handler run.
//
// Order: tickets are handled in order; a sender has one send out at a time, so each sender's
// messages keep their order. A send to a window that is being destroyed is refused before it
// claims a ticket; the window's destruction fails every message for it still waiting, on the
// owner thread. The queue outlives every claimed ticket: its destructor fails what is left and
// waits until each slot has been passed on.
//
// Waiting: the sender spins for kSenderSpin, then sleeps on its slot's state. The
// owner, between messages, spins for kOwnerSpin (longer than a walker needs to list an ordinary
// folder, so a walk's notices seldom find the owner asleep), then returns to its loop, whose idle
// wait spins for kIdleSpin and sleeps on m_seq. While a worker is inside a file-system call
// (waiting for a cold disk, say: see blocking_call.h) the owner spins only kDiskSpin and then
// sleeps. With a single usable CPU the owner does not spin at all: between messages it sleeps on
// m_seq for the rest of its burst instead, so that the sender gets the CPU even when it runs at a
// lower priority (a walker does) and its next publication wakes the owner directly; the sender
// yields between its polls (SpinOrYieldFor in futex.h), which hands the CPU to the woken owner.
#pragma once

#include "win_types.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace kplat {

// One slot of a queue's ring of sent messages (see above).
struct alignas(64) SentSlot {
    enum : std::uint32_t {
        Free = 0,
        Posted = 1,
        Done = 2,
        Failed = 3,
        StateMask = 0xFF,
        Sleeping = 0x100,
    };
    std::atomic<std::uint32_t> state{Free};
    std::atomic<std::uint32_t> turn{0};
    HWND hwnd = nullptr;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
};
static_assert(sizeof(SentSlot) == 64);

// A small test-and-test-and-set lock: held for a handful of instructions only.
class SpinLock {
public:
    void lock() noexcept;
    void unlock() noexcept { m_locked.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_locked{false};
};

// A sender refused by a full ring waits with one of these, made before it tries again, so that
// a slot passed on in between is not missed: while it exists, every slot passed on (of any
// queue: the waiter holds none, whose owner might end meanwhile) bumps a shared counter.
class FullRingWait {
public:
    FullRingWait();
    ~FullRingWait();
    FullRingWait(const FullRingWait&) = delete;
    FullRingWait& operator=(const FullRingWait&) = delete;
    // Sleeps until a slot has been passed on since construction (or spuriously).
    void Sleep();

private:
    std::uint32_t m_mark;
};

class ThreadQueue;

// Work that a queue's owner runs in slices between its messages: a cooperative worker
// (cooperative_worker.h). Only the owner's thread adds, removes and runs them.
class QueueFiber {
public:
    virtual bool Runnable() const = 0;
    // Runs until the fiber hands back: its slice ends at until, or it waits, or it ends.
    virtual void RunSlice(std::chrono::steady_clock::time_point until) = 0;
    // While it waits: whether the wait is likely short enough to spin for (a call into a warm
    // cache), rather than one for the disk.
    virtual bool WaitLooksShort() const = 0;

protected:
    ~QueueFiber() = default;
};

namespace detail {
// The calling thread's queue once it has one (see ThreadQueue::Current).
inline constinit thread_local ThreadQueue* t_queue = nullptr;
} // namespace detail

// What a queue hands its work to. The queue itself knows nothing of windows: the window layer
// above installs this once, while the program starts (see default_window_proc.cpp), so before
// any window, and hence any sent message, exists.
struct QueueClient {
    // Handles a sent message on the owner thread; its result goes back to the sender.
    LRESULT (*dispatch)(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    // The owner thread is ending: what it still owns goes with it, failing the sends to it.
    void (*ending)(ThreadQueue& queue);
};
void SetQueueClient(const QueueClient* client);

class ThreadQueue {
public:
    static constexpr std::chrono::microseconds kSenderSpin{50};
    static constexpr std::chrono::microseconds kOwnerSpin{250};
    static constexpr std::chrono::microseconds kIdleSpin{50};
    // How long the owner spins for a worker that is inside a file-system call before it sleeps.
    static constexpr std::chrono::microseconds kDiskSpin{30};
    // Sends that may wait for one thread at once before a further one waits for a slot.
    static constexpr std::uint32_t kSlots = 64;

    ThreadQueue();
    ~ThreadQueue();
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    // The calling thread's queue, created on first use.
    static ThreadQueue& Current() {
        if (ThreadQueue* q = detail::t_queue)
            return *q;
        return CreateCurrent();
    }
    // The calling thread's queue, or null when it has none yet (and so owns no window).
    static ThreadQueue* CurrentIfAny() { return detail::t_queue; }

    // --- any thread ---
    // Claims the next ticket and publishes the message in its slot, then wakes the owner;
    // false (nothing claimed) when the ring is full. The caller is inside the window table's
    // send section and has found the window alive (see EnqueueIfAlive); it then waits with
    // WaitForReply.
    bool TryEnqueue(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, std::uint32_t& ticket);
    // Waits until ticket's message has been handled (true, result set) or failed (false), and
    // passes its slot on.
    bool WaitForReply(std::uint32_t ticket, LRESULT* result);
    void PostTask(std::function<void()> task);
    // Wakes the owner out of any wait of its own, for example when a thread it waits for ends.
    void Kick();
    // Called (from any thread) when work arrives while the owner is not actively dispatching;
    // the view uses it to wake its event loop. Set once by the owner thread.
    void SetViewWaker(std::function<void()> waker);

    // --- owner thread ---
    // Handles sent messages until none is left or the budget is used; while budget remains it
    // spins up to spinFor for the next one. Returns how many were handled.
    int DispatchSent(std::chrono::nanoseconds budget = std::chrono::milliseconds(10),
                     std::chrono::nanoseconds spinFor = kOwnerSpin);
    // Runs the posted tasks that are queued now. Returns how many ran.
    int RunPosted();
    bool HasSent();
    bool HasWork();
    // Blocks until new work or a Kick arrives (spinning first), or the timeout passes.
    void WaitForWork(std::chrono::nanoseconds timeout = std::chrono::nanoseconds::max());
    // Fails every waiting send to hwnd; its senders return at once.
    void FailSentTo(HWND hwnd);
    // Cooperative work served by DispatchSent between messages, while runnable; its slices
    // count as handled messages.
    void AddFiber(QueueFiber* fiber);
    void RemoveFiber(QueueFiber* fiber);
    // Clears the coalescing flag of the view waker; the view calls it when its wake event
    // is handled, before dispatching.
    void ViewWakeHandled() { m_wakePending.store(false, std::memory_order_seq_cst); }

private:
    static ThreadQueue& CreateCurrent();
    SentSlot& SlotOf(std::uint32_t ticket) { return m_slots[ticket % kSlots]; }
    // Moves the head past tickets that are finished; true when the head slot is Posted.
    bool HeadPosted();
    // Ends a Posted slot with Done or Failed (result already written) and wakes its sender.
    static void Finish(SentSlot& slot, std::uint32_t state);
    // Tells a sleeping owner, or the view, that work has arrived.
    void Signal();
    void WakeView();
    // Waits for a sent message, spinning up to spinFor, or with one CPU sleeping up to left;
    // true when one is there.
    bool AwaitSent(std::chrono::nanoseconds left, std::chrono::nanoseconds spinFor);
    // The first runnable fiber, or null.
    QueueFiber* RunnableFiber() const;

    SentSlot m_slots[kSlots];
    // The next ticket to claim; senders advance it.
    alignas(64) std::atomic<std::uint32_t> m_tail{0};
    // Owner thread only: the next ticket to handle.
    alignas(64) std::uint32_t m_head = 0;
    alignas(64) mutable SpinLock m_lock; // guards m_posted
    std::deque<std::function<void()>> m_posted;
    std::vector<QueueFiber*> m_fibers; // owner thread only
    // What every send reads and seldom anyone writes: the owner's idle wait (it sleeps on m_seq,
    // counted in m_sleepers) and whether it is dispatching (senders then need not wake the view).
    alignas(64) std::atomic<std::uint32_t> m_seq{0};
    std::atomic<std::uint32_t> m_sleepers{0};
    std::atomic<bool> m_active{false};
    std::atomic<bool> m_wakePending{false};
    alignas(64) std::function<void()> m_viewWaker;
    std::mutex m_wakerMutex;
};

} // namespace kplat
