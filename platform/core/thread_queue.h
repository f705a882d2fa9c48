// The message queue of a thread that owns windows: messages sent to its windows from other
// threads, tasks posted to it (input, timers of the view, test drivers), kicks that wake it, and
// the waker of its view. The thread's pump (pump.h) takes the work out and runs it.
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
// One mutex guards the queue and the state of every record in it. One condition variable wakes
// the owner; a few more wake the senders, each sender thread always waiting on the same one of
// them, so that a reply wakes few senders besides its own. They are notified once the lock is
// released (a thread woken while it is held would at once block on it again: two more switches
// per hand-off), which is safe because they belong to the queue, not to the records. The owner
// takes one message at a time under the lock and handles it outside the lock: a handler may run a
// nested loop (a modal run, a wait for workers) that goes on with the next messages, so a sender
// blocked in a later message never waits for an earlier handler to return.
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
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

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
    std::size_t wake = 0;         // which of the queue's reply wakes its sender waits on
};

class ThreadQueue;

namespace detail {
// The calling thread's queue once it has one (see ThreadQueue::Current).
inline constinit thread_local ThreadQueue* t_queue = nullptr;
} // namespace detail

class ThreadQueue {
public:
    ThreadQueue() = default;
    // On the owner thread, at its end, once its windows are gone (window_registry.h): fails
    // what is left and waits until every sender has left.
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
    // Wakes the owner out of any wait of its own, for example when a thread it waits for ends
    // or a fiber it serves becomes runnable.
    void Kick();
    // Called (from any thread, under the queue's lock) when work arrives while the owner is not
    // serving its queue; the view uses it to wake its event loop. Set by the owner thread.
    void SetViewWaker(std::function<void()> waker);
    bool HasSent();
    bool HasPosted();

    // --- owner thread ---
    // The oldest waiting message, now Taken, or null. The owner handles it, then Reply.
    SentMessage* TakeSent();
    // Ends a Taken message with its handler's result and wakes its sender.
    void Reply(SentMessage& m, LRESULT result);
    // The oldest posted task, or an empty function.
    std::function<void()> TakePosted();
    std::size_t PostedCount();
    // A mark of the kicks so far, for WaitForWork.
    std::uint64_t WorkMark();
    // Blocks until a message is sent (or, with posted, a task posted), or a kick arrives after
    // mark was taken, or the timeout passes.
    void WaitForWork(std::uint64_t mark, bool posted,
                     std::chrono::nanoseconds timeout = std::chrono::nanoseconds::max());
    // Fails every waiting send to hwnd; its senders return at once.
    void FailSentTo(HWND hwnd);
    // While the owner serves its queue (nested: counted), arriving work does not wake the view;
    // EndServing returns true when the last one ended, then the owner wakes the view itself if
    // work is left (WakeView).
    void BeginServing();
    bool EndServing();
    void WakeView();
    // Clears the coalescing flag of the view waker; the view calls it when its wake event
    // is handled, before serving.
    void ViewWakeHandled();

private:
    static ThreadQueue& CreateCurrent();
    // Wakes the view unless the owner serves its queue (lock held).
    void WakeViewLocked();

    std::mutex m_mutex;
    static constexpr std::size_t kReplyWakes = 16;
    std::condition_variable m_work;                 // the owner waits for work here
    std::condition_variable m_replied[kReplyWakes]; // senders wait for their replies here
    std::condition_variable m_left;                 // the queue's end waits for its senders
    std::deque<SentMessage*> m_sent;
    std::deque<std::function<void()>> m_posted;
    std::uint64_t m_kicks = 0;
    int m_senders = 0; // senders between Enqueue and the end of WaitForReply
    int m_serving = 0; // nested runs of the owner's pump
    bool m_wakePending = false;
    std::function<void()> m_viewWaker;
};

} // namespace kplat
