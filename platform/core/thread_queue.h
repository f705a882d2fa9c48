// The message queue of a thread that owns windows: messages sent to its windows from other
// threads, and tasks posted to it (input, timers of the view, test drivers).
//
// A send waits on the sender's stack until the owner has handled it; both sides spin briefly
// before they block, so while notices flow no system call is made per message.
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
    enum State : std::uint32_t { Pending = 0, PendingSleeping = 1, Done = 2, Failed = 3 };
    HWND hwnd = nullptr;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    std::atomic<std::uint32_t> state{Pending};
    SentMessage* next = nullptr;
};

// The queue's mailbox: one message at a time handed over with the whole exchange (arguments,
// state and result) on a single cache line, so a send and its reply move as little as possible
// between the cores. A sender that finds it taken queues a SentMessage instead.
struct alignas(64) Mailbox {
    enum : std::uint32_t {
        Free = 0,
        Filling = 1,
        Posted = 2,
        Done = 4,
        Failed = 5,
        StateMask = 0xFF,
        Sleeping = 0x100, // the sender sleeps on the state word
    };
    std::atomic<std::uint32_t> state{Free};
    HWND hwnd = nullptr;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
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
    // How long the owner spins for the next message before it returns to its loop: longer than
    // a walker needs to list a folder, so a walk's notices never find the owner asleep.
    static constexpr std::chrono::microseconds kReceiverSpin{250};

    ThreadQueue();
    ~ThreadQueue();
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    // The calling thread's queue, created on first use.
    static ThreadQueue& Current();

    // --- any thread ---
    // Puts the message in the mailbox and wakes the owner; false when the mailbox is in use.
    // The caller then waits with WaitForMailboxReply.
    bool TryMail(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    // Waits until the mailed message has been handled (true, result set) or failed (false).
    bool WaitForMailboxReply(LRESULT* result);
    // Queues m and wakes the owner; the caller then waits with WaitForReply.
    void Enqueue(SentMessage& m);
    // Waits until m has been handled (true) or failed (false).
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
                     std::chrono::nanoseconds spinFor = kReceiverSpin);
    // Runs the posted tasks that are queued now. Returns how many ran.
    int RunPosted();
    bool HasSent() const; // owner thread
    bool HasWork() const;
    // Blocks until new work or a Kick arrives (spinning first), or the timeout passes.
    void WaitForWork(std::chrono::nanoseconds timeout = std::chrono::nanoseconds::max());
    // Fails every queued send to hwnd; its senders return at once.
    void FailSentTo(HWND hwnd);

private:
    void Signal();
    SentMessage* PopSent();
    bool DispatchMailbox();
    bool DispatchQueued();
    // Fails a mailed message that is not being handled, for hwnd (or any, for null).
    void FailMailbox(HWND hwnd);

    Mailbox m_mail;
    bool m_mailTaken = false; // owner thread only: the mail is being handled further up
    alignas(64) mutable SpinLock m_lock;
    SentMessage* m_head = nullptr;
    SentMessage* m_tail = nullptr;
    std::deque<std::function<void()>> m_posted;
    // Queued sends, readable without the lock; the owner polls it while it spins, so it keeps a
    // line of its own, apart from what every send writes below.
    alignas(64) std::atomic<std::uint32_t> m_sentCount{0};
    alignas(64) std::atomic<std::uint32_t> m_seq{0};
    std::atomic<std::uint32_t> m_sleepers{0};
    std::atomic<bool> m_active{false};
    std::atomic<bool> m_wakePending{false};
    alignas(64) std::function<void()> m_viewWaker;
    std::mutex m_wakerMutex;

public:
    // Clears the coalescing flag of the view waker; the view calls it when its wake event
    // is handled, before dispatching.
    void ViewWakeHandled() { m_wakePending.store(false, std::memory_order_seq_cst); }
};

} // namespace kplat
