#include "thread_queue.h"

#include "futex.h"
#include "window_registry.h"

#include <memory>
#include <thread>

namespace kplat {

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
    DestroyWindowsOfQueue(this);
    while (SentMessage* m = PopSent()) {
        const auto old = m->state.exchange(SentMessage::Failed, std::memory_order_seq_cst);
        if (old == SentMessage::PendingSleeping)
            FutexWakeAll(m->state);
    }
}

ThreadQueue& ThreadQueue::Current() {
    thread_local std::unique_ptr<ThreadQueue> queue = std::make_unique<ThreadQueue>();
    return *queue;
}

void ThreadQueue::Signal() {
    m_seq.fetch_add(1, std::memory_order_seq_cst);
    if (m_sleepers.load(std::memory_order_seq_cst) != 0)
        FutexWakeAll(m_seq);
    if (!m_active.load(std::memory_order_seq_cst) &&
        !m_wakePending.exchange(true, std::memory_order_seq_cst)) {
        std::lock_guard<std::mutex> g(m_wakerMutex);
        if (m_viewWaker)
            m_viewWaker();
        else
            m_wakePending.store(false);
    }
}

void ThreadQueue::Enqueue(SentMessage& m) {
    m.next = nullptr;
    SentMessage* expected = nullptr;
    if (m_slot.compare_exchange_strong(expected, &m, std::memory_order_release,
                                       std::memory_order_relaxed)) {
        Signal();
        return;
    }
    {
        std::lock_guard<SpinLock> g(m_lock);
        if (m_tail)
            m_tail->next = &m;
        else
            m_head = &m;
        m_tail = &m;
        m_sentCount.fetch_add(1, std::memory_order_release);
    }
    Signal();
}

bool ThreadQueue::WaitForReply(SentMessage& m) {
    auto finished = [&m] { return m.state.load(std::memory_order_acquire) >= SentMessage::Done; };
    if (!SpinFor(std::chrono::microseconds(50), finished)) {
        std::uint32_t expected = SentMessage::Pending;
        if (m.state.compare_exchange_strong(expected, SentMessage::PendingSleeping,
                                            std::memory_order_seq_cst)) {
            while (m.state.load(std::memory_order_acquire) == SentMessage::PendingSleeping)
                FutexWait(m.state, SentMessage::PendingSleeping);
        }
    }
    return m.state.load(std::memory_order_acquire) == SentMessage::Done;
}

void ThreadQueue::PostTask(std::function<void()> task) {
    {
        std::lock_guard<SpinLock> g(m_lock);
        m_posted.push_back(std::move(task));
    }
    Signal();
}

void ThreadQueue::Kick() {
    Signal();
}

void ThreadQueue::SetViewWaker(std::function<void()> waker) {
    std::lock_guard<std::mutex> g(m_wakerMutex);
    m_viewWaker = std::move(waker);
    m_wakePending.store(false);
}

SentMessage* ThreadQueue::PopSent() {
    // Queued messages first: they were sent while the slot was taken.
    if (m_sentCount.load(std::memory_order_acquire) == 0) {
        if (m_slot.load(std::memory_order_relaxed) == nullptr)
            return nullptr;
        return m_slot.exchange(nullptr, std::memory_order_acquire);
    }
    std::lock_guard<SpinLock> g(m_lock);
    SentMessage* m = m_head;
    if (m) {
        m_head = m->next;
        if (!m_head)
            m_tail = nullptr;
        m_sentCount.fetch_sub(1, std::memory_order_relaxed);
    }
    return m;
}

bool ThreadQueue::HasSent() const {
    return m_slot.load(std::memory_order_acquire) != nullptr ||
           m_sentCount.load(std::memory_order_acquire) != 0;
}

bool ThreadQueue::HasWork() const {
    if (HasSent())
        return true;
    std::lock_guard<SpinLock> g(m_lock);
    return m_head != nullptr || !m_posted.empty();
}

void ThreadQueue::SetActive(bool active) {
    m_active.store(active, std::memory_order_seq_cst);
}

int ThreadQueue::DispatchSent(std::chrono::nanoseconds budget, std::chrono::nanoseconds spinFor) {
    const bool wasActive = m_active.exchange(true, std::memory_order_seq_cst);
    const auto start = std::chrono::steady_clock::now();
    int handled = 0;
    for (;;) {
        SentMessage* m = PopSent();
        if (!m) {
            const auto left = budget - (std::chrono::steady_clock::now() - start);
            if (left <= std::chrono::nanoseconds::zero())
                break;
            const auto spin = left < spinFor ? left : spinFor;
            if (!SpinFor(spin, [this] { return HasSent(); }))
                break;
            continue;
        }
        m->result = DispatchToWindow(m->hwnd, m->msg, m->wParam, m->lParam, /*sent=*/true);
        const auto old = m->state.exchange(SentMessage::Done, std::memory_order_seq_cst);
        if (old == SentMessage::PendingSleeping)
            FutexWakeAll(m->state);
        ++handled;
        if (handled % 64 == 0 && std::chrono::steady_clock::now() - start >= budget)
            break;
    }
    if (!wasActive)
        m_active.store(false, std::memory_order_seq_cst);
    return handled;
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
    if (SpinFor(std::chrono::microseconds(50),
                [&] { return m_seq.load(std::memory_order_acquire) != seq; }))
        return;
    m_sleepers.fetch_add(1, std::memory_order_seq_cst);
    if (m_seq.load(std::memory_order_seq_cst) == seq)
        FutexWait(m_seq, seq, timeout);
    m_sleepers.fetch_sub(1, std::memory_order_seq_cst);
}

void ThreadQueue::FailSentTo(HWND hwnd) {
    SentMessage* failed = nullptr;
    // Only this thread empties the slot, so what it holds now stays until taken here.
    if (SentMessage* s = m_slot.load(std::memory_order_acquire); s && s->hwnd == hwnd) {
        m_slot.store(nullptr, std::memory_order_relaxed);
        s->next = nullptr;
        failed = s;
    }
    {
        std::lock_guard<SpinLock> g(m_lock);
        SentMessage** link = &m_head;
        m_tail = nullptr;
        while (SentMessage* m = *link) {
            if (m->hwnd == hwnd) {
                *link = m->next;
                m_sentCount.fetch_sub(1, std::memory_order_relaxed);
                m->next = failed;
                failed = m;
            } else {
                m_tail = m;
                link = &m->next;
            }
        }
    }
    while (failed) {
        SentMessage* next = failed->next; // read before the sender may leave
        const auto old = failed->state.exchange(SentMessage::Failed, std::memory_order_seq_cst);
        if (old == SentMessage::PendingSleeping)
            FutexWakeAll(failed->state);
        failed = next;
    }
}

} // namespace kplat
