// A worker that runs as a fiber on the thread of the dialog that started it.
//
// A walk sends one notice per entry and waits for its handler. Between two threads each entry
// then costs a hand-off: two context switches where they share a CPU, a round trip of cache
// lines between cores otherwise, more than the work on both sides. So the worker's function
// runs as a fiber (fiber.h) that the owner's pump (pump.h) resumes between its own work, in
// slices that end with the pump's burst (slice_budget.h): its sends are plain calls of the window
// procedure, on the owner's thread, in the order sent, returning when the handler has, as every
// send does. Between two of its sends, once the slice is used, the fiber hands the thread back, so
// painting, input and a Cancel get their turn at once; slices go to the worker only when the loop
// has no message waiting, as a low priority would.
//
// The fiber never blocks the owner's thread in the file system: every call that may block
// (blocking_call.h) runs on a helper thread of the worker's own while the fiber is suspended,
// and the helper's return makes the fiber runnable again. A wait that gives up on the worker
// while its helper is stuck (a dead mount) makes the owner forget the fiber; once the call
// returns, the helper finds the worker given up on and lets the fiber unwind on the helper's own
// thread, inert, as a worker thread given up on unwinds on its own.
#pragma once

#include "fiber.h"
#include "low_priority.h"
#include "served_fibers.h"
#include "thread_queue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace kplat {

class FolderWalk;

class CooperativeWorker final : public ServedFiber {
public:
    // body runs as a fiber served by owner's loops, with state as the worker's state word;
    // null when its stack cannot be had. The helper thread is started by the caller and runs
    // HelperMain; the worker is served once it is added to its owner's ServedFibers.
    // niceIncrement: how far below normal the worker's priority is (low_priority.h).
    static std::unique_ptr<CooperativeWorker> Make(std::function<void()> body, ThreadQueue& owner,
                                                   std::atomic<std::uint32_t>& state,
                                                   std::size_t stackSize, int niceIncrement);
    ~CooperativeWorker();
    CooperativeWorker(const CooperativeWorker&) = delete;
    CooperativeWorker& operator=(const CooperativeWorker&) = delete;

    // --- the owner's thread ---
    bool Runnable() const override;
    void RunSlice(std::chrono::steady_clock::time_point until) override;
    bool WaitLooksShort() const override;
    std::chrono::steady_clock::time_point RestEnds() const override;
    void EndRest() override { m_pacer.EndRest(); }
    // A wait gave up on the worker while its helper is in the file system: it is forgotten
    // here, and its helper ends it.
    void Abandon();

    // --- the helper thread ---
    // Runs the fiber's file-system calls until the fiber has ended.
    void HelperMain();

    // --- inside the fiber ---
    // The worker whose fiber the calling thread runs now, if any.
    static CooperativeWorker* Current();
    // Before a send of the walk itself (not one made inside a handler): hands the thread back
    // when the slice is used.
    void BeforeSend();
    // Marks a handler run by the fiber's send, during which the fiber never hands back.
    class HandlerScope {
    public:
        explicit HandlerScope(CooperativeWorker* worker) : m_worker(worker) {
            if (m_worker)
                ++m_worker->m_handlerDepth;
        }
        ~HandlerScope() {
            if (m_worker)
                --m_worker->m_handlerDepth;
        }
        HandlerScope(const HandlerScope&) = delete;
        HandlerScope& operator=(const HandlerScope&) = delete;

    private:
        CooperativeWorker* m_worker;
    };
    // Runs fn, which may block in the file system, on the helper thread; the fiber waits
    // suspended, the owner's thread goes on with its loop. BlockingCall's road on a fiber
    // (blocking_call.h).
    void RunInFileSystem(const std::function<void()>& fn);
    // The worker's walk (folder_walk.h), which a thread would keep thread-local.
    std::unique_ptr<FolderWalk>& Walk() { return m_walk; }

private:
    // The worker's state. Move (cooperative_worker.cpp) makes every change, and only these:
    //
    //   Ready ────owner: a slice begins (RunSlice)──────────────────────────> Running
    //   Running ──owner: the slice is used (BeforeSend)──────────────────────> Ready
    //   Running ──owner: a call is handed to the helper (RunInFileSystem)────> InCall
    //   Running ──owner: the function returned───────────────────────────────> Finished
    //   InCall ───helper: the call returned──────────────────────────────────> Ready
    //   InCall ───owner: a wait gave up on the worker (Abandon)──────────────> GivenUp
    //   InCall, GivenUp ──helper: the call returned after the give-up────────> Unwinding
    //   Unwinding ──helper: the function returned────────────────────────────> Finished
    enum class State {
        Ready,     // may run: the owner resumes it in its next slice
        Running,   // runs now, on the owner's thread
        InCall,    // suspended while its helper runs a call that may block
        GivenUp,   // given up on while in its call: the owner has forgotten it
        Unwinding, // runs on its helper's thread, inert, to its end; its calls run in place
        Finished,  // its function has returned; the helper ends
    };

    CooperativeWorker(ThreadQueue& owner, std::atomic<std::uint32_t>& stateWord, int niceIncrement);
    // Moves the state from `from` to `to` if it is `from` now; false when it is not.
    bool Move(State from, State to);
    // Runs the fiber on the calling thread with the worker's thread state in place.
    void RunFiber(bool inert);
    // Tells the helper to end, once the fiber has.
    void EndHelper();

    ThreadQueue& m_owner;
    std::atomic<std::uint32_t>& m_stateWord; // the worker's state word (blocking_call.h)
    std::unique_ptr<Fiber> m_fiber;
    std::unique_ptr<FolderWalk> m_walk;
    LowPriorityPacer m_pacer; // the owner's thread only
    // Acquire and release: the fiber, resumed once its helper's call has returned, sees what
    // the call did.
    std::atomic<State> m_state{State::Ready};
    // The fiber's thread only (the owner's, or the helper's once Unwinding).
    int m_handlerDepth = 0;
    unsigned m_sends = 0;
    std::chrono::steady_clock::time_point m_until{};
    // Whether the helper's last call returned quickly (from a warm cache).
    std::atomic<bool> m_lastCallQuick{true};
    // The call handed to the helper, and the helper's wake.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    const std::function<void()>* m_job = nullptr;
    std::exception_ptr m_jobError; // what the call threw, for the fiber to throw on
    std::uint32_t m_jobWord = 0;
};

} // namespace kplat
