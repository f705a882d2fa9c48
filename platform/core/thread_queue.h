// The message queue of a thread that owns windows: messages sent to its windows from other
// threads, tasks posted to it (input, timers of the view, test drivers), and the cooperative
// workers it serves between its messages (cooperative_worker.h).
//
// A sent message
// --------------
// A send from another thread is a record on the sender's stack (SentMessage). The sender puts it
// in the owner's queue and sleeps until the owner has handled it or could not:
//
//   sender: Enqueue ──> Waiting ──owner: TakeSent──> Taken ──owner: Reply──> Done
//                          └──────> Failed (its window was destroyed, or the owner's thread
//                                           ended, before the owner took it)
//
// One mutex guards the queue and the state of every record in it; one condition variable wakes
// the owner, another the senders. The owner takes one message at a time under the lock and
// handles it outside the lock: a handler may run a nested loop (a modal run, a wait for workers)
// that goes on with the next messages, so a sender blocked in a later message never waits for an
// earlier handler to return.
//
// Order: messages are taken in the order they were put in; a sender has one send out at a time,
// so each sender's messages keep their order. Done guarantees that the handler has returned and
// result holds its value; the owner touches nothing of the message afterwards, so the sender may
// free what it points to at once. Failed guarantees the same with no handler run. A send to a
// window that is being destroyed is refused before it reaches a queue (window_registry.h); the
// window's destruction fails every message for it still waiting. The queue outlives every send
// that reached it: its end fails what is left and waits until each sender has left.
#pragma once

#include "win_types.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace kplat {

// One send from another thread, on the sender's stack while it waits (see above).
struct SentMessage {
    enum class State { Waiting, Taken, Done, Failed };
    HWND hwnd = nullptr;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;           // set with Done
    State state = State::Waiting; // under the queue's lock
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
    // How long the owner spins for a fiber's helper whose call looks short before it sleeps.
    static constexpr std::chrono::microseconds kDiskSpin{30};

    ThreadQueue() = default;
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
    // Puts m in the queue and wakes the owner. The caller found m's window alive under the
    // window table's lock and still holds it (see EnqueueIfAlive), so the window's destruction,
    // which takes that lock before it fails what waits, cannot miss m. Then WaitForReply.
    void Enqueue(SentMessage& m);
    // Waits until m has been handled (true, m.result set) or failed (false).
    bool WaitForReply(SentMessage& m);
    void PostTask(std::function<void()> task);
    // Wakes the owner out of any wait of its own, for example when a thread it waits for ends.
    void Kick();
    // Called (from any thread) when work arrives while the owner is not actively dispatching;
    // the view uses it to wake its event loop. Set once by the owner thread.
    void SetViewWaker(std::function<void()> waker);

    // --- owner thread ---
    // Handles sent messages until none is left or the budget is used. Returns how many were
    // handled.
    int DispatchSent(std::chrono::nanoseconds budget = std::chrono::milliseconds(10));
    // Runs the posted tasks that are queued now. Returns how many ran.
    int RunPosted();
    bool HasSent();
    bool HasWork();
    // Blocks until new work or a Kick arrives, or the timeout passes.
    void WaitForWork(std::chrono::nanoseconds timeout = std::chrono::nanoseconds::max());
    // Fails every waiting send to hwnd; its senders return at once.
    void FailSentTo(HWND hwnd);
    // Cooperative work served by DispatchSent between messages, while runnable; its slices
    // count as handled messages.
    void AddFiber(QueueFiber* fiber);
    void RemoveFiber(QueueFiber* fiber);
    // Clears the coalescing flag of the view waker; the view calls it when its wake event
    // is handled, before dispatching.
    void ViewWakeHandled();

private:
    static ThreadQueue& CreateCurrent();
    // Whether m has been handled or failed, under the lock.
    bool Answered(const SentMessage& m);
    // The oldest waiting message, now Taken, or null.
    SentMessage* TakeSent();
    // Ends a Taken message with its handler's result and wakes its sender.
    void Reply(SentMessage& m, LRESULT result);
    // Wakes the view if the owner is not dispatching (lock held).
    void WakeViewLocked();
    // Waits for a fiber's helper whose call looks short; true when there is work again.
    bool AwaitQuickHelper(std::chrono::nanoseconds left);
    // The first runnable fiber, or null.
    QueueFiber* RunnableFiber() const;

    std::mutex m_mutex;
    std::condition_variable m_work;    // the owner waits for work here
    std::condition_variable m_replied; // senders wait for their replies here
    std::deque<SentMessage*> m_sent;
    std::deque<std::function<void()>> m_posted;
    std::uint64_t m_kicks = 0;
    int m_senders = 0; // senders between Enqueue and the end of WaitForReply
    int m_serving = 0; // nested runs of the owner's dispatch: senders need not wake the view
    bool m_wakePending = false;
    std::function<void()> m_viewWaker;
    std::vector<QueueFiber*> m_fibers; // owner thread only
};

} // namespace kplat
