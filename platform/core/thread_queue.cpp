#include "thread_queue.h"

#include "futex.h"
#include "window_registry.h"

#include <memory>
#include <thread>

namespace kplat {

namespace {

// Ends a message with Done or Failed (result already written) and wakes its sender if it
// sleeps. Release: the sender's acquire load of the state then sees result. Whether the sender
// slept is decided by the order of this exchange and its compare-and-swap on the same word, so
// nothing stronger is needed. The sender may leave at once: nothing of m is read afterwards,
// and a futex wake only hashes the address.
void Finish(SentMessage& m, std::uint32_t state) {
    if (m.state.exchange(state, std::memory_order_release) == SentMessage::QueuedSleeping)
        FutexWakeAll(m.state);
}

} // namespace

void SpinLock::lock() noexcept {
    for (;;) {
        if (!m_locked.exchange(true, std::memory_order_acquire))
            return;
        int spins = 0;
        while (m_locked.load(std::memory_order_relaxed)) {
            if (++spins < 1000)
                CpuRelax();
            else
                std::this_thread::yield();
        }
    }
}

ThreadQueue::ThreadQueue() = default;

ThreadQueue::~ThreadQueue() {
    // Windows of this thread that are still alive go with it, and their senders are released.
    // With no window left nothing can be pushed any more (sends check the window first).
    DestroyWindowsOfQueue(this);
    while (SentMessage* m = PopSent())
        Finish(*m, SentMessage::Failed);
}

ThreadQueue& ThreadQueue::Current() {
    // The plain pointer spares the owner's many lookups the guarded thread_local access.
    thread_local ThreadQueue* fast = nullptr;
    if (fast)
        return *fast;
    thread_local std::unique_ptr<ThreadQueue> queue = std::make_unique<ThreadQueue>();
    fast = queue.get();
    return *fast;
}

// The sleeping owner and the view are each told by a store-then-load handshake: the owner
// announces itself (m_sleepers, or clears m_active) and then looks for work; a sender publishes
// its work and then looks for the announcement. Both pairs are sequentially consistent, so at
// least one side sees the other and no wake is lost.
void ThreadQueue::Signal() {
    if (m_sleepers.load(std::memory_order_seq_cst) != 0) {
        m_seq.fetch_add(1, std::memory_order_seq_cst);
        FutexWakeAll(m_seq);
    }
    if (!m_active.load(std::memory_order_seq_cst))
        WakeView();
}

void ThreadQueue::WakeView() {
    // One wake event at a time; the view clears the flag (seq_cst) before it dispatches, so a
    // sender that still sees it set published its work before that dispatch looks.
    if (m_wakePending.load(std::memory_order_seq_cst) ||
        m_wakePending.exchange(true, std::memory_order_seq_cst))
        return;
    std::lock_guard<std::mutex> g(m_wakerMutex);
    if (m_viewWaker)
        m_viewWaker();
    else
        m_wakePending.store(false, std::memory_order_seq_cst);
}

void ThreadQueue::Enqueue(SentMessage& m) {
    // Release publishes m's fields (and, through the release sequence of these swaps, every
    // earlier sender's) to the owner's acquire exchange; seq_cst because Signal's loads must
    // not move before the push (see Signal).
    m.next = m_incoming.load(std::memory_order_relaxed);
    while (!m_incoming.compare_exchange_weak(m.next, &m, std::memory_order_seq_cst,
                                             std::memory_order_relaxed)) {
    }
    Signal();
}

bool ThreadQueue::WaitForReply(SentMessage& m) {
    auto finished = [&m] { return m.state.load(std::memory_order_acquire) >= SentMessage::Done; };
    if (!SpinOrYieldFor(kSenderSpin, finished)) {
        // Relaxed: this swap publishes nothing; the loads below acquire the owner's writes.
        std::uint32_t expected = SentMessage::Queued;
        if (m.state.compare_exchange_strong(expected, SentMessage::QueuedSleeping,
                                            std::memory_order_relaxed)) {
            while (m.state.load(std::memory_order_acquire) == SentMessage::QueuedSleeping)
                FutexWait(m.state, SentMessage::QueuedSleeping);
        }
    }
    return m.state.load(std::memory_order_acquire) == SentMessage::Done;
}

void ThreadQueue::PostTask(std::function<void()> task) {
    {
        std::lock_guard<SpinLock> g(m_lock);
        m_posted.push_back(std::move(task));
    }
    Kick();
}

void ThreadQueue::Kick() {
    // Unlike a send, which the idle wait polls directly, a task or a kick shows in m_seq.
    m_seq.fetch_add(1, std::memory_order_seq_cst);
    if (m_sleepers.load(std::memory_order_seq_cst) != 0)
        FutexWakeAll(m_seq);
    if (!m_active.load(std::memory_order_seq_cst))
        WakeView();
}

void ThreadQueue::SetViewWaker(std::function<void()> waker) {
    std::lock_guard<std::mutex> g(m_wakerMutex);
    m_viewWaker = std::move(waker);
    m_wakePending.store(false, std::memory_order_seq_cst);
}

void ThreadQueue::TakeIncoming() {
    if (!m_incoming.load(std::memory_order_relaxed))
        return;
    SentMessage* newest = m_incoming.exchange(nullptr, std::memory_order_acquire);
    // The stack holds the newest first: reverse it to arrival order.
    SentMessage* oldest = nullptr;
    SentMessage* last = newest;
    while (newest) {
        SentMessage* next = newest->next;
        newest->next = oldest;
        oldest = newest;
        newest = next;
    }
    if (!oldest)
        return;
    if (m_tail)
        m_tail->next = oldest;
    else
        m_head = oldest;
    m_tail = last;
}

SentMessage* ThreadQueue::PopSent() {
    if (!m_head)
        TakeIncoming();
    SentMessage* m = m_head;
    if (m) {
        m_head = m->next;
        if (!m_head)
            m_tail = nullptr;
    }
    return m;
}

bool ThreadQueue::HasSent() const {
    // seq_cst: the load side of the handshakes in Signal.
    return m_head != nullptr || m_incoming.load(std::memory_order_seq_cst) != nullptr;
}

bool ThreadQueue::HasWork() const {
    if (HasSent())
        return true;
    std::lock_guard<SpinLock> g(m_lock);
    return !m_posted.empty();
}

int ThreadQueue::DispatchSent(std::chrono::nanoseconds budget, std::chrono::nanoseconds spinFor) {
    const bool wasActive = m_active.exchange(true, std::memory_order_seq_cst);
    const auto start = std::chrono::steady_clock::now();
    int handled = 0;
    for (;;) {
        if (SentMessage* m = PopSent()) {
            m->result = DispatchToWindow(m->hwnd, m->msg, m->wParam, m->lParam, /*sent=*/true);
            Finish(*m, SentMessage::Done);
            if (++handled % 64 == 0 && std::chrono::steady_clock::now() - start >= budget)
                break;
            continue;
        }
        const auto left = budget - (std::chrono::steady_clock::now() - start);
        if (left <= std::chrono::nanoseconds::zero() || !AwaitSent(left, spinFor))
            break;
    }
    if (!wasActive) {
        m_active.store(false, std::memory_order_seq_cst);
        // A sender that pushed before the store above may have skipped the view's wake: look.
        if (HasSent())
            WakeView();
    }
    return handled;
}

bool ThreadQueue::AwaitSent(std::chrono::nanoseconds left, std::chrono::nanoseconds spinFor) {
    if (UsableCpus() != 1)
        return SpinFor(left < spinFor ? left : spinFor, [this] { return HasSent(); });
    // One CPU: sleep, so the sender runs; its push wakes us directly (Signal), without a trip
    // through the loop (or the view's event) per message. A task or a kick ends the wait too,
    // so that the loop gets to it. The sleep may last the rest of the budget: a time-out shorter
    // than the scheduler's tick would reprogram the timer on every message.
    const std::uint32_t seq = m_seq.load(std::memory_order_seq_cst);
    m_sleepers.fetch_add(1, std::memory_order_seq_cst);
    if (!HasSent() && m_seq.load(std::memory_order_seq_cst) == seq)
        FutexWait(m_seq, seq, left);
    m_sleepers.fetch_sub(1, std::memory_order_seq_cst);
    return HasSent();
}

int ThreadQueue::RunPosted() {
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard<SpinLock> g(m_lock);
        tasks.swap(m_posted);
    }
    for (auto& t : tasks)
        t();
    return static_cast<int>(tasks.size());
}

void ThreadQueue::WaitForWork(std::chrono::nanoseconds timeout) {
    const std::uint32_t seq = m_seq.load(std::memory_order_seq_cst);
    if (HasWork())
        return;
    if (SpinFor(kIdleSpin, [&] {
            return m_incoming.load(std::memory_order_acquire) != nullptr ||
                   m_seq.load(std::memory_order_acquire) != seq;
        }))
        return;
    m_sleepers.fetch_add(1, std::memory_order_seq_cst);
    if (m_seq.load(std::memory_order_seq_cst) == seq && !HasSent())
        FutexWait(m_seq, seq, timeout);
    m_sleepers.fetch_sub(1, std::memory_order_seq_cst);
}

void ThreadQueue::FailSentTo(HWND hwnd) {
    TakeIncoming();
    SentMessage* failed = nullptr;
    SentMessage** link = &m_head;
    m_tail = nullptr;
    while (SentMessage* m = *link) {
        if (m->hwnd == hwnd) {
            *link = m->next;
            m->next = failed;
            failed = m;
        } else {
            m_tail = m;
            link = &m->next;
        }
    }
    while (failed) {
        SentMessage* next = failed->next; // read before the sender may leave
        Finish(*failed, SentMessage::Failed);
        failed = next;
    }
}

} // namespace kplat
