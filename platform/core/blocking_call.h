// Workers that may be stuck in the file system, and giving up on them.
//
// A worker (started by AfxBeginThread) can block for ever inside a file-system call:
// a folder on a dropped network mount whose listing never answers. The dialog waits for its
// worker before a new run, before the current folder is written and before its window goes
// (see thread.h). Without more, that wait would freeze the window and keep the program from
// closing. So a wait may give up on a worker, and a worker given up on must be harmless from
// then on, since the dialog moves on without it or is destroyed.
//
// The means, all here:
//  - Each worker has a state word: Running, InFileSystem or Abandoned, with a count of the
//    file-system calls it has entered (so that a waiter can tell one long call from many short
//    ones).
//  - BlockingCall marks a call where the worker may block in the file system (reading a
//    folder's listing, joining the read-ahead helper that may itself be blocked there). On
//    entry it moves the worker's state from Running to InFileSystem, on exit back, each with a
//    compare-and-swap.
//  - A waiter that has asked the worker to stop (its stop event set) gives up on it only while
//    the worker stays InFileSystem in one and the same call for longer than a grace, by a
//    compare-and-swap from that very state to Abandoned. A worker that is Running, or in the
//    file system only briefly, is always waited for.
//  - The worker's exit from the marked call then fails its swap back to Running: from that
//    moment the thread is inert. Every operation a worker uses on shared objects checks
//    IsInertWorker() before it touches anything: WaitForSingleObject answers WAIT_OBJECT_0
//    (so the stop test is true and no level becomes the root), SetEvent and ResetEvent do
//    nothing (the events may be deleted already), SendMessageTimeoutW fails at once (the window
//    may be gone, and the walker does not descend after a failed folder notice), and
//    CFileFind::FindFile fails. So the walker unwinds without reading or writing the dialog,
//    its events or its window again.
//  - The marks cover every place where the worker can block in the file system, so it can be
//    given up on only there, never while it touches shared state. What it owns itself (its
//    enumerators, descriptors, the read-ahead helper) it releases as it unwinds; its thread is
//    detached when it is given up on, and nothing (no later wait, not the end of the process)
//    waits for it.
//
// A worker run as a fiber on its dialog's thread (cooperative_worker.h) has the same state word
// and inertness while the fiber runs; its marked calls run on a helper thread of its own, with
// the mark taken around them there, so the dialog's thread never blocks in them and a wait gives
// up on such a worker the same way.
//
// Threads that are not workers have no state: for them BlockingCall only runs the call, and they
// are never inert.
//
// Using the mark
// --------------
// Good: the call alone inside, its results kept in the caller's locals and used after it.
//
//     std::shared_ptr<const Listing> listing;
//     BlockingCall([&] { listing = walk.List(target); });
//     if (!listing) ...
//
// Bad: shared state touched inside the mark. A wait may give up on the worker while it is in
// there, and the dialog moves on or is destroyed meanwhile.
//
//     BlockingCall([&] { listing = walk.List(target); dlg->m_nFolderCount++; });
//
// Bad: a call that may block, outside any mark. On a fiber it blocks the dialog's thread, and
// the window freezes; on a worker thread no wait can give up on the worker.
//
//     const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY);
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace kplat {

// A worker's state word: the phase in the low two bits, above them the number of file-system
// calls entered so far.
namespace worker_state {
constexpr std::uint32_t kRunning = 0;
constexpr std::uint32_t kInFileSystem = 1;
constexpr std::uint32_t kAbandoned = 2;
constexpr std::uint32_t kPhaseMask = 3;
constexpr std::uint32_t kCallStep = 4;

constexpr std::uint32_t Phase(std::uint32_t word) {
    return word & kPhaseMask;
}
} // namespace worker_state

namespace detail {
// The calling thread's worker state (null on threads that are not workers), and whether the
// thread was given up on. Only the thread itself reads or writes these.
inline thread_local std::atomic<std::uint32_t>* t_workerState = nullptr;
inline thread_local bool t_inert = false;
} // namespace detail

// True on a worker that was given up on while blocked in the file system: it must touch
// nothing it does not own.
// Out of line on purpose: a fiber given up on goes on on its helper's thread, and a thread-local
// address the compiler computed before a switch of threads must not be used after it.
bool IsInertWorker() noexcept;

// Marks the calling thread as the worker whose state is state (for the thread's whole life).
void BecomeWorker(std::atomic<std::uint32_t>& state) noexcept;

// Gives up on a worker seen in the file system with state word seen: true when the worker was
// still in that same call and is now Abandoned.
bool AbandonIfStill(std::atomic<std::uint32_t>& state, std::uint32_t seen) noexcept;

namespace detail {
// The two halves of the mark, for the helper of a cooperative worker, which runs the call
// elsewhere (cooperative_worker.cpp): Enter moves state from Running to InFileSystem and returns
// the new word (0 when it was not Running); Leave moves it back and returns false when the
// worker was given up on meanwhile.
std::uint32_t EnterFileSystemCall(std::atomic<std::uint32_t>& state) noexcept;
bool LeaveFileSystemCall(std::atomic<std::uint32_t>& state, std::uint32_t word) noexcept;
// BlockingCall's work.
void RunBlockingCall(const std::function<void()>& call);
} // namespace detail

// Inside a call under the mark: whether a wait has given up on the calling worker meanwhile.
// Nothing waits for the call's result then, so a call that waits of its own accord (for a
// descriptor, for another reader of the same folder) ends its wait as soon as it sees this.
bool GivenUpInCall() noexcept;
// Inside a call under the mark: the state word of the calling worker (null on threads that
// are not workers).
const std::atomic<std::uint32_t>* WorkerOfCall() noexcept;

namespace detail {
// Names the state word of the worker whose call the calling thread runs, for GivenUpInCall,
// while it lives (cooperative_worker.cpp, and the mark on a worker thread).
class CallOfWorker {
public:
    explicit CallOfWorker(std::atomic<std::uint32_t>* state) noexcept;
    ~CallOfWorker();
    CallOfWorker(const CallOfWorker&) = delete;
    CallOfWorker& operator=(const CallOfWorker&) = delete;

private:
    std::atomic<std::uint32_t>* m_outer;
};
} // namespace detail

// Runs call, which may block in the file system, under the mark: on a cooperative worker's
// fiber on its helper thread while the fiber waits suspended, on a worker thread in place. Marks
// may nest; only the outermost one counts.
template <class Call> void BlockingCall(Call&& call) {
    // Held by reference: the function object copies nothing and allocates nothing.
    detail::RunBlockingCall(std::function<void()>(std::ref(call)));
}

} // namespace kplat
