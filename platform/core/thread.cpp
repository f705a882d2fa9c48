#include "thread.h"

#include "cpu_budget.h"
#include "thread_queue.h"

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A walker recurses once per folder level, so its stack must hold the deepest tree: reserve
// plenty (only the pages it touches are ever committed).
constexpr std::size_t kDefaultStackSize = std::size_t{512} << 20;

struct Worker {
    CWinThread object;
    LPVOID param = nullptr;
    kplat::ThreadQueue* starter = nullptr; // kicked when the worker ends
    std::function<void()> body;
    pthread_t thread{};
    bool joinable = false;
    bool finished = false;
};

void* WorkerEntry(void* arg) {
    static_cast<Worker*>(arg)->body();
    return nullptr;
}

struct WorkerTable {
    std::mutex mutex;
    std::list<std::unique_ptr<Worker>> workers;

    ~WorkerTable() {
        // At exit nothing may wait for a thread that is still running.
        for (auto& w : workers)
            if (w->joinable)
                pthread_detach(w->thread);
    }

    // Joins and forgets the workers that have finished. Called without the lock held.
    void Reap() {
        std::list<std::unique_ptr<Worker>> done;
        {
            std::lock_guard<std::mutex> g(mutex);
            for (auto it = workers.begin(); it != workers.end();) {
                if ((*it)->finished) {
                    done.splice(done.end(), workers, it++);
                } else {
                    ++it;
                }
            }
        }
        for (auto& w : done)
            if (w->joinable)
                pthread_join(w->thread, nullptr);
    }
};

WorkerTable& Table() {
    static WorkerTable table;
    return table;
}

int NiceIncrementFor(int nPriority) {
    if (nPriority <= THREAD_PRIORITY_LOWEST)
        return 10;
    if (nPriority == THREAD_PRIORITY_BELOW_NORMAL)
        return 5;
    return 0;
}

} // namespace

CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority,
                           UINT nStackSize, DWORD, void*) {
    WorkerTable& table = Table();
    table.Reap();
    kplat::RefreshUsableCpus(); // how this run's threads should wait (the mask may have changed)
    auto owned = std::make_unique<Worker>();
    Worker* w = owned.get();
    w->param = pParam;
    w->starter = &kplat::ThreadQueue::Current();
    const int niceIncrement = NiceIncrementFor(nPriority);
    {
        std::lock_guard<std::mutex> g(table.mutex);
        table.workers.push_back(std::move(owned));
    }
    // The worker is registered before it starts, so a wait that follows cannot miss it.
    std::lock_guard<std::mutex> g(table.mutex);
    w->body = [w, pfnThreadProc, pParam, niceIncrement, &table] {
        if (niceIncrement > 0) {
            const auto tid = static_cast<id_t>(syscall(SYS_gettid));
            errno = 0;
            const int current = getpriority(PRIO_PROCESS, tid);
            if (errno == 0)
                setpriority(PRIO_PROCESS, tid, current + niceIncrement);
        }
        pfnThreadProc(pParam);
        kplat::ThreadQueue* starter;
        {
            std::lock_guard<std::mutex> lock(table.mutex);
            w->finished = true;
            starter = w->starter;
        }
        starter->Kick();
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr,
                              nStackSize > kDefaultStackSize ? nStackSize : kDefaultStackSize);
    const int rc = pthread_create(&w->thread, &attr, &WorkerEntry, w);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        table.workers.pop_back();
        return nullptr;
    }
    w->joinable = true;
    w->object.m_hThread = reinterpret_cast<HANDLE>(w->thread);
    w->object.m_nThreadID = static_cast<DWORD>(w->thread);
    return &w->object;
}

namespace kplat {

void WaitForThreadsStartedWith(LPVOID pParam) {
    WorkerTable& table = Table();
    ThreadQueue& q = ThreadQueue::Current();
    for (;;) {
        bool running = false;
        {
            std::lock_guard<std::mutex> g(table.mutex);
            for (auto& w : table.workers)
                if (w->param == pParam && !w->finished)
                    running = true;
        }
        if (!running)
            break;
        if (q.DispatchSent() == 0)
            q.WaitForWork(std::chrono::milliseconds(50));
    }
    // Join them, so that nothing of theirs (thread-local state, descriptors) is left.
    table.Reap();
}

int RunningThreadCount() {
    WorkerTable& table = Table();
    std::lock_guard<std::mutex> g(table.mutex);
    int n = 0;
    for (auto& w : table.workers)
        if (!w->finished)
            ++n;
    return n;
}

} // namespace kplat
