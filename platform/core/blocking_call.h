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
//  - A BlockingCall marks a call where the worker may block in the file system (reading a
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
// the two halves of the mark (EnterFileSystemCall, LeaveFileSystemCall) taken around them, so the
// dialog's thread never blocks in them and a wait gives up on such a worker the same way.
//
// Threads that are not workers have no state: for them a BlockingCall does nothing and they
// are never inert.
#pragma once

#include <atomic>
#include <cstdint>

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
inline bool IsInertWorker() noexcept {
    return detail::t_inert;
}

// Marks the calling thread as the worker whose state is state (for the thread's whole life).
void BecomeWorker(std::atomic<std::uint32_t>& state) noexcept;

// Gives up on a worker seen in the file system with state word seen: true when the worker was
// still in that same call and is now Abandoned.
bool AbandonIfStill(std::atomic<std::uint32_t>& state, std::uint32_t seen) noexcept;

// The two halves of a mark, for a call that runs elsewhere (cooperative_worker.h): Enter moves
// state from Running to InFileSystem and returns the new word (0 when it was not Running);
// Leave moves it back and returns false when the worker was given up on meanwhile.
std::uint32_t EnterFileSystemCall(std::atomic<std::uint32_t>& state) noexcept;
bool LeaveFileSystemCall(std::atomic<std::uint32_t>& state, std::uint32_t word) noexcept;

// Marks the scope of a call that may block in the file system. Nested marks are allowed; only
// the outermost one counts.
class BlockingCall {
public:
    BlockingCall() noexcept;
    ~BlockingCall();
    BlockingCall(const BlockingCall&) = delete;
    BlockingCall& operator=(const BlockingCall&) = delete;

private:
    std::uint32_t m_word = 0; // the InFileSystem word set on entry; 0 when nothing was entered
};

} // namespace kplat
