// The message queue of a thread that owns windows: messages sent to its windows from other
// threads, and tasks posted to it (input, timers of the view, test drivers).
//
// A sent message: the hand-off protocol
// -------------------------------------
// Every send from another thread is one SentMessage on the sender's stack; it lives from the
// send until the sender has seen it Done or Failed. Its state word moves only forward:
//
//   Queued ──────────────────────────────> Done     (owner: handled; result written)
//     │                               └──> Failed   (owner: its window was destroyed, or the
//     │                                              owner's thread ended, before handling)
//     └──> QueuedSleeping ───────────────> Done / Failed (as above; the owner then wakes it)
//          (sender: gave up spinning and sleeps on the state word)
//
// Who writes what:
//   - The sender fills hwnd, msg, wParam, lParam and publishes the message by pushing it onto
//     the owner's incoming stack (a compare-and-swap on one word, so any number of senders may
//     push at once). From then on the sender writes only the state, and only Queued ->
//     QueuedSleeping.
//   - The owner takes the whole incoming stack at once, restores arrival order, and keeps the
//     messages it has taken in a list of its own (next links, owner thread only). It writes
//     result, then the final state with one exchange; a sender found sleeping is woken.
//   - Done guarantees: the handler has returned and result holds its value; nothing of the
//     message is read or written by the owner after the exchange (the futex wake that may follow
//     takes only the word's address, which the kernel never dereferences for a wake). So the
//     sender may free the message, and whatever its arguments point to, at once.
//   - Failed guarantees the same, with no handler run.
//
// Order: messages are handled in the order they were pushed; a sender has one message out at a
// time, so each sender's messages keep their order. A send to a window that is already being
// destroyed is refused before it is pushed (window_registry.cpp checks that under the table's
// lock); the window's destruction fails every message for it still waiting, on the owner thread.
//
// Waiting: the sender spins for kSenderSpin, then sleeps on its state word. The owner, between
// messages, spins for kOwnerSpin (longer than a walker needs to list an ordinary folder, so a
// walk's notices seldom find the owner asleep), then returns to its loop, whose idle wait spins
// for kIdleSpin and sleeps on m_seq. With a single usable CPU the owner does not spin at all:
// between messages it sleeps on m_seq for the rest of its burst instead, so that the sender gets
// the CPU even when it runs at a lower priority (a walker does) and its next push wakes the owner
// directly; the sender yields between its polls (SpinOrYieldFor in futex.h), which hands the CPU
// to the woken owner.
#pragma once

#include "win_types.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace kplat {

// One cache line, so that handing it over moves as little as possible between the cores.
struct alignas(64) SentMessage {
    enum State : std::uint32_t { Queued = 0, QueuedSleeping = 1, Done = 2, Failed = 3 };
    HWND hwnd = nullptr;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    std::atomic<std::uint32_t> state{Queued};
    SentMessage* next = nullptr; // the incoming stack's link, then the owner's list
};

// A small test-and-test-and-set lock: held for a handful of instructions only.
class SpinLock {
public:
    void lock() noexcept;
    void unlock() noexcept { m_locked.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_locked{false};
};

class ThreadQueue {
public:
    static constexpr std::chrono::microseconds kSenderSpin{50};
    static constexpr std::chrono::microseconds kOwnerSpin{250};
    static constexpr std::chrono::microseconds kIdleSpin{50};

    ThreadQueue();
    ~ThreadQueue();
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    // The calling thread's queue, created on first use.
    static ThreadQueue& Current();

    // --- any thread ---
    // Publishes m (filled, state Queued) and wakes the owner; the caller then waits with
    // WaitForReply. The caller has checked that m's window exists (see EnqueueIfAlive).
    void Enqueue(SentMessage& m);
    // Waits until m has been handled (true, m.result set) or failed (false).
    static bool WaitForReply(SentMessage& m);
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
    bool HasSent() const;
    bool HasWork() const;
    // Blocks until new work or a Kick arrives (spinning first), or the timeout passes.
    void WaitForWork(std::chrono::nanoseconds timeout = std::chrono::nanoseconds::max());
    // Fails every waiting send to hwnd; its senders return at once.
    void FailSentTo(HWND hwnd);
    // Clears the coalescing flag of the view waker; the view calls it when its wake event
    // is handled, before dispatching.
    void ViewWakeHandled() { m_wakePending.store(false, std::memory_order_seq_cst); }

private:
    // Moves the incoming stack, oldest first, to the end of the owner's list.
    void TakeIncoming();
    SentMessage* PopSent();
    // Tells a sleeping owner, or the view, that work has arrived.
    void Signal();
    void WakeView();
    // Waits for a sent message, spinning up to spinFor, or with one CPU sleeping up to left;
    // true when one is there.
    bool AwaitSent(std::chrono::nanoseconds left, std::chrono::nanoseconds spinFor);

    // Senders push here; the owner polls it while it spins, so it keeps a line of its own.
    alignas(64) std::atomic<SentMessage*> m_incoming{nullptr};
    // Owner thread only: the messages taken but not yet handled, oldest first.
    alignas(64) SentMessage* m_head = nullptr;
    SentMessage* m_tail = nullptr;
    alignas(64) mutable SpinLock m_lock; // guards m_posted
    std::deque<std::function<void()>> m_posted;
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
