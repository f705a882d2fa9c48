// Workers started the class library's way (as fibers on the starting thread, or as threads of
// their own), and the means to wait for them.
#pragma once

#include "win_types.h"

#include <chrono>
#include <string>

using AFX_THREADPROC = UINT (*)(LPVOID);

class CWinThread {
public:
    HANDLE m_hThread = nullptr;
    DWORD m_nThreadID = 0;
    BOOL m_bAutoDelete = TRUE;
};

// Starts pfnThreadProc(pParam) as a worker (see WorkerPlacement): as a fiber on the calling
// thread, which must then run a loop that serves its queue (every modal loop and every wait for
// workers does), or on a new thread at the given priority. The returned object belongs to the
// worker and goes when it ends; callers do not keep it. Below-normal priorities raise the nice
// value of the worker's thread (failing to do so is not an error); a fiber gives way to other
// programs as such a thread would (low_priority.h). The worker gets a large stack (a walk recurses
// once per folder level) or, where the address space cannot hold one, the largest that fits; null
// when no worker can be started at all.
CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam,
                           int nPriority = THREAD_PRIORITY_NORMAL, UINT nStackSize = 0,
                           DWORD dwCreateFlags = 0, void* lpSecurityAttrs = nullptr);

namespace kplat {

// Where AfxBeginThread runs a worker. By default as a fiber on the calling thread, served by its
// loops (cooperative_worker.h): a walk's notices are then plain calls, with no hand-off between
// threads per notice. OwnThread gives every worker a thread of its own, as the class library
// does; a worker whose fiber cannot be had gets one anyway.
enum class WorkerPlacement { Cooperative, OwnThread };
void SetWorkerPlacement(WorkerPlacement placement);
WorkerPlacement CurrentWorkerPlacement();

// What a wait does with a worker that stays blocked in one file-system call.
enum class StuckWorker {
    Wait,   // wait for it, however long: the caller needs the walk's end
    GiveUp, // the worker was told to stop: after the grace, leave it behind, inert
};
// How long a worker told to stop may stay in one file-system call before a wait gives up on it.
inline constexpr std::chrono::milliseconds kStuckWorkerGrace{200};

// Waits until every worker that AfxBeginThread started with pParam has ended, handling the
// calling thread's sent messages meanwhile (a worker may be blocked in a send to it) and running
// the fibers it serves (a cooperative worker ends only while it runs), but not its posted tasks
// (pump.h). With
// StuckWorker::GiveUp, a worker that stays in one file-system call longer than the grace is
// given up on instead (blocking_call.h explains what that means and why it is safe).
void WaitForThreadsStartedWith(LPVOID pParam, StuckWorker stuck = StuckWorker::Wait);
// The priority AfxBeginThread was given for the running worker started with pParam (normal when
// there is none).
int WorkerPriority(LPVOID pParam);
// How many threads started by AfxBeginThread are still running, not counting those given up on.
int RunningThreadCount();
// How many threads given up on have not ended yet.
int AbandonedThreadCount();
// Whether any wait of this process has given up on a thread.
bool AnyThreadAbandoned();
// How many workers ended because their function failed with an exception it did not handle
// (out of memory, say), and what the last one was; such a worker ends where it failed, with no
// further notice.
int WorkerFailures(std::string* last = nullptr);
// The error (an errno value) of the calling thread's last AfxBeginThread, 0 when it succeeded.
int LastThreadStartError();

} // namespace kplat
