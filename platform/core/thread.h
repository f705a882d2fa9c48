// Worker threads started the class library's way, and the means to wait for them.
#pragma once

#include "win_types.h"

using AFX_THREADPROC = UINT (*)(LPVOID);

class CWinThread {
public:
    HANDLE m_hThread = nullptr;
    DWORD m_nThreadID = 0;
    BOOL m_bAutoDelete = TRUE;
};

// Starts pfnThreadProc(pParam) on a new thread at the given priority. The returned object
// belongs to the thread and goes when it ends; callers do not keep it. Below-normal priorities
// raise the new thread's nice value (for that thread alone); failing to do so is not an error.
CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam,
                           int nPriority = THREAD_PRIORITY_NORMAL, UINT nStackSize = 0,
                           DWORD dwCreateFlags = 0, void* lpSecurityAttrs = nullptr);

namespace kplat {
// Waits until every thread that AfxBeginThread started with pParam has ended, handling the
// calling thread's sent messages meanwhile (a worker may be blocked in a send to it).
void WaitForThreadsStartedWith(LPVOID pParam);
// How many threads started by AfxBeginThread are still running.
int RunningThreadCount();
} // namespace kplat
