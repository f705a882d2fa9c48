#include "thread.h"

#include "blocking_call.h"
#include "cooperative_worker.h"
#include "cpu_budget.h"
#include "pump.h"
#include "served_fibers.h"
#include "small_thread.h"
#include "stuck_reads.h"
#include "thread_queue.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <malloc.h>
#include <list>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace kplat::worker_state;

// A walker recurses once per folder level, so its stack must hold the deepest tree: reserve
// plenty (only the pages it touches are ever committed). Where the address space is limited a
// smaller stack is taken: the recursion needs only what the depth uses.
constexpr std::size_t kLargestStack = std::size_t{512} << 20;
constexpr std::size_t kSmallestStack = std::size_t{256} << 10;
// A cooperative worker's helper only opens and reads folders.
constexpr std::size_t kHelperStack = kplat::kSmallStack;

// One worker started by AfxBeginThread: a thread, or a fiber with its helper thread. The table
// and the thread share it, so that a thread given up on and still running at the end of the
// process touches nothing that is gone.
struct Worker {
    CWinThread object;
    AFX_THREADPROC proc = nullptr;
    LPVOID param = nullptr;
    int priority = THREAD_PRIORITY_NORMAL; // as AfxBeginThread was given it
    int niceIncrement = 0;
    kplat::ThreadQueue* starter = nullptr; // kicked when the worker ends
    std::shared_ptr<Worker> self;          // the thread's reference, until it has started
    pthread_t thread{};                    // the worker's thread, or a cooperative worker's helper
    std::unique_ptr<kplat::CooperativeWorker> coop;
    bool joinable = false;  // table lock
    bool abandoned = false; // table lock
    std::atomic<std::uint32_t> state{kRunning};
    std::atomic<bool> finished{false};
};

thread_local int t_lastStartError = 0;
std::atomic<kplat::WorkerPlacement> g_placement{kplat::WorkerPlacement::Cooperative};
std::atomic<bool> g_anyAbandoned{false};

// The heap's policy, set before main, before any thread:
// - Under a limit on the address space (or on the data size), every thread's own heap would
//   reserve 64 MiB of it at its first allocation, and the heap shared by them all could then no
//   longer grow: every allocation became a mapping of its own, made and unmade, tens of times
//   slower. So under such a limit all threads share one heap.
// - The texts of a deep folder's path are hundreds of kilobytes, made and freed at every level
//   of a walk. With the defaults each such block went back to the kernel when freed (as a
//   mapping of its own, or by trimming the heap's top) and was faulted in again at the next
//   level, which cost more than copying it: blocks up to 32 MiB come from the heap, and the heap
//   keeps up to 64 MiB free at its top.
bool SetHeapPolicy() {
    bool set = mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1 && mallopt(M_TRIM_THRESHOLD, 64 << 20) == 1;
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit lim{};
        if (getrlimit(resource, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
            return mallopt(M_ARENA_MAX, 1) == 1 && set;
    }
    return set;
}
[[maybe_unused]] const bool g_heapPolicy = SetHeapPolicy();

std::mutex g_failureMutex;
std::string g_lastFailure;
int g_failures = 0;

void RecordFailure(const char* what) {
    const std::lock_guard<std::mutex> g(g_failureMutex);
    g_lastFailure = what;
    ++g_failures;
}

void LowerPriority(int niceIncrement) {
    if (niceIncrement <= 0)
        return;
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, tid);
    if (errno == 0)
        setpriority(PRIO_PROCESS, tid, current + niceIncrement);
}

// Runs the worker's function. A failure it cannot handle (out of memory, say) ends the worker
// there, with no further notice, as if its thread had never started; it is recorded, for a
// harness to say so, and never ends the process.
void RunProc(Worker& w) {
    try {
        w.proc(w.param);
    } catch (const std::exception& e) {
        RecordFailure(e.what());
    } catch (...) {
        RecordFailure("an unknown failure");
    }
}

void* WorkerEntry(void* arg) {
    const std::shared_ptr<Worker> w = std::move(static_cast<Worker*>(arg)->self);
    kplat::BecomeWorker(w->state);
    LowerPriority(w->niceIncrement);
    RunProc(*w);
    // A worker given up on is not waited for, and whoever started it may be gone.
    const bool wake = !kplat::IsInertWorker();
    kplat::ThreadQueue* starter = w->starter;
    w->finished.store(true, std::memory_order_release);
    if (wake)
        starter->Kick();
    return nullptr;
}

// A cooperative worker's helper thread: it runs the fiber's file-system calls. It keeps its
// starter's priority: the fiber gives way to other programs for the whole process, its helper
// and listers included (low_priority.h), and a helper of lower priority would only answer a
// Cancel late beside a busy program.
void* HelperEntry(void* arg) {
    const std::shared_ptr<Worker> w = std::move(static_cast<Worker*>(arg)->self);
    w->coop->HelperMain();
    return nullptr;
}

struct WorkerTable {
    std::mutex mutex;
    std::list<std::shared_ptr<Worker>> workers;

    ~WorkerTable() {
        // At exit nothing may wait for a thread that is still running.
        for (auto& w : workers)
            if (w->joinable)
                pthread_detach(w->thread);
    }

    // Joins and forgets the workers that have finished. Called without the lock held.
    void Reap() {
        std::list<std::shared_ptr<Worker>> done;
        {
            std::lock_guard<std::mutex> g(mutex);
            for (auto it = workers.begin(); it != workers.end();) {
                if ((*it)->finished.load(std::memory_order_acquire)) {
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

using ThreadEntry = void* (*)(void*);

int StartThreadWithStack(Worker& w, std::size_t size, ThreadEntry entry) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size);
    const int rc = pthread_create(&w.thread, &attr, entry, &w);
    pthread_attr_destroy(&attr);
    return rc;
}

// The largest power-of-two share of upTo that the address space can still reserve, or 0.
std::size_t LargestReservable(std::size_t upTo) {
    for (std::size_t size = upTo; size >= kSmallestStack; size /= 2) {
        void* p =
            mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p != MAP_FAILED) {
            munmap(p, size);
            return size;
        }
    }
    return 0;
}

// Calls start(size) with the large stack size or, where the address space cannot hold that,
// with a quarter of what is left (the walk needs the rest for its listings and its read-ahead),
// halving further down to the smallest worth having, until start returns true: done, or failed
// for a reason a smaller stack would not mend.
template <class Start> void WithStackThatFits(std::size_t stackSize, Start start) {
    if (start(stackSize))
        return;
    const std::size_t left = LargestReservable(stackSize / 2);
    for (std::size_t size = std::max(left / 4, kSmallestStack); size >= kSmallestStack; size /= 2)
        if (start(size))
            return;
}

// Starts w's thread with a stack that fits. Returns 0 or the last error.
int StartThread(Worker& w, std::size_t stackSize, ThreadEntry entry = &WorkerEntry) {
    int rc = 0;
    WithStackThatFits(stackSize, [&](std::size_t size) {
        rc = StartThreadWithStack(w, size, entry);
        return rc != EAGAIN && rc != ENOMEM;
    });
    return rc;
}

// A fiber for w on its starter's thread, with a stack that fits; null when none does.
std::unique_ptr<kplat::CooperativeWorker> MakeCooperative(Worker& w, std::size_t stackSize) {
    Worker* raw = &w; // the table and the helper keep w until the fiber has ended
    auto body = [raw] {
        RunProc(*raw);
        raw->finished.store(true, std::memory_order_release);
    };
    std::unique_ptr<kplat::CooperativeWorker> c;
    WithStackThatFits(stackSize, [&](std::size_t size) {
        c = kplat::CooperativeWorker::Make(body, *w.starter, w.state, size, w.niceIncrement);
        return c != nullptr;
    });
    return c;
}

// Starts w as a cooperative worker: its fiber and its helper thread. Returns 0 or an errno.
int StartCooperative(Worker& w, std::size_t stackSize) {
    w.coop = MakeCooperative(w, stackSize);
    if (!w.coop)
        return ENOMEM;
    const int rc = StartThread(w, kHelperStack, &HelperEntry);
    if (rc != 0) {
        w.coop.reset();
        return rc;
    }
    kplat::ServedFibers::Current().Add(w.coop.get());
    w.starter->Kick(); // the loop may be idle: the view is woken to serve the new fiber
    return 0;
}

} // namespace

CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority,
                           UINT nStackSize, DWORD, void*) {
    WorkerTable& table = Table();
    table.Reap();
    kplat::RefreshUsableCpus(); // what this run may do beside the walk (the mask may have changed)
    auto w = std::make_shared<Worker>();
    w->proc = pfnThreadProc;
    w->param = pParam;
    w->priority = nPriority;
    w->niceIncrement = NiceIncrementFor(nPriority);
    w->starter = &kplat::ThreadQueue::Current();
    w->self = w;
    // The worker is registered before it starts, so a wait that follows cannot miss it.
    std::lock_guard<std::mutex> g(table.mutex);
    table.workers.push_back(w);
    const std::size_t stackSize = std::max<std::size_t>(nStackSize, kLargestStack);
    // A fiber on this thread, or where that cannot be had (or is not wanted) a thread.
    int rc = kplat::CurrentWorkerPlacement() == kplat::WorkerPlacement::Cooperative
                 ? StartCooperative(*w, stackSize)
                 : -1;
    if (rc != 0)
        rc = StartThread(*w, stackSize);
    t_lastStartError = rc;
    if (rc != 0) {
        w->self.reset();
        table.workers.pop_back();
        return nullptr;
    }
    w->joinable = true;
    w->object.m_hThread = reinterpret_cast<HANDLE>(w->thread);
    w->object.m_nThreadID = static_cast<DWORD>(w->thread);
    return &w->object;
}

namespace kplat {

void SetWorkerPlacement(WorkerPlacement placement) {
    g_placement.store(placement, std::memory_order_relaxed);
}

WorkerPlacement CurrentWorkerPlacement() {
    return g_placement.load(std::memory_order_relaxed);
}

void WaitForThreadsStartedWith(LPVOID pParam, StuckWorker stuck) {
    using clock = std::chrono::steady_clock;
    WorkerTable& table = Table();
    // Workers seen in a file-system call: the call (its state word) and since when.
    struct InCall {
        std::shared_ptr<Worker> worker;
        std::uint32_t word;
        clock::time_point since;
    };
    std::vector<InCall> inCalls;
    // Between two pieces of work: whether one is still running, and how long the pump may wait
    // before the next look (a worker's end kicks it; a grace running out does not).
    const auto look = [&]() -> std::optional<std::chrono::nanoseconds> {
        bool running = false;
        clock::duration nextLook = std::chrono::milliseconds(50);
        const clock::time_point now = clock::now();
        std::lock_guard<std::mutex> g(table.mutex);
        for (auto& w : table.workers) {
            if (w->param != pParam || w->abandoned || w->finished.load(std::memory_order_acquire))
                continue;
            if (stuck == StuckWorker::GiveUp) {
                const std::uint32_t word = w->state.load(std::memory_order_acquire);
                auto seen = std::find_if(inCalls.begin(), inCalls.end(),
                                         [&](const InCall& c) { return c.worker == w; });
                if (Phase(word) != kInFileSystem) {
                    if (seen != inCalls.end())
                        inCalls.erase(seen);
                } else if (seen == inCalls.end() || seen->word != word) {
                    // A call not seen before: the grace starts now.
                    if (seen == inCalls.end())
                        inCalls.push_back({w, word, now});
                    else
                        *seen = {w, word, now};
                    nextLook = std::min<clock::duration>(nextLook, kStuckWorkerGrace);
                } else if (now - seen->since < kStuckWorkerGrace) {
                    nextLook = std::min(nextLook, seen->since + kStuckWorkerGrace - now);
                } else if (AbandonIfStill(w->state, word)) {
                    // It stays blocked in the kernel, inert once it returns, and nothing
                    // waits for it: not this wait, not a later one, not the process's end.
                    // A cooperative worker's fiber is forgotten here; its helper ends it.
                    if (w->coop)
                        w->coop->Abandon();
                    w->abandoned = true;
                    pthread_detach(w->thread);
                    w->joinable = false;
                    g_anyAbandoned.store(true);
                    // Its reads count as stuck: a later walk waits for them, not beside them.
                    StuckReads::WorkerGivenUp();
                    inCalls.erase(seen);
                    continue;
                }
            }
            running = true;
        }
        if (!running)
            return std::nullopt;
        return std::chrono::duration_cast<std::chrono::nanoseconds>(nextLook);
    };
    // Sent messages only: a task posted to this thread (input, say) waits for the loop.
    Pump(look, PostedTasks::Leave);
    // Join them, so that nothing of theirs (thread-local state, descriptors) is left.
    table.Reap();
}

int WorkerPriority(LPVOID pParam) {
    WorkerTable& table = Table();
    std::lock_guard<std::mutex> g(table.mutex);
    for (auto& w : table.workers)
        if (w->param == pParam && !w->abandoned && !w->finished.load(std::memory_order_acquire))
            return w->priority;
    return THREAD_PRIORITY_NORMAL;
}

int RunningThreadCount() {
    WorkerTable& table = Table();
    std::lock_guard<std::mutex> g(table.mutex);
    int n = 0;
    for (auto& w : table.workers)
        if (!w->abandoned && !w->finished.load(std::memory_order_acquire))
            ++n;
    return n;
}

int AbandonedThreadCount() {
    WorkerTable& table = Table();
    std::lock_guard<std::mutex> g(table.mutex);
    int n = 0;
    for (auto& w : table.workers)
        if (w->abandoned && !w->finished.load(std::memory_order_acquire))
            ++n;
    return n;
}

bool AnyThreadAbandoned() {
    return g_anyAbandoned.load();
}

int WorkerFailures(std::string* last) {
    const std::lock_guard<std::mutex> g(g_failureMutex);
    if (last)
        *last = g_lastFailure;
    return g_failures;
}

int LastThreadStartError() {
    return t_lastStartError;
}

} // namespace kplat
