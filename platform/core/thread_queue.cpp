#include "thread_queue.h"

#include "futex.h"
#include "window_registry.h"

#include <memory>
#include <thread>

namespace kplat {

namespace {

// Ends a queued send with Done or Failed and wakes its sender if it sleeps. The sender may
// leave at once, so nothing of m is read afterwards.
void Finish(SentMessage& m, std::uint32_t state) {
    if (m.state.exchange(state, std::memory_order_seq_cst) == SentMessage::PendingSleeping)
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
    DestroyWindowsOfQueue(this);
    FailMailbox(nullptr);
    while (SentMessage* m = PopSent())
        Finish(*m, SentMessage::Failed);
    // A sender still reading its reply from the mailbox lets go of it promptly.
    while ((m_mail.state.load(std::memory_order_acquire) & Mailbox::StateMask) >= Mailbox::Done)
        CpuRelax();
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

bool ThreadQueue::TryMail(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::uint32_t expected = Mailbox::Free;
    if (!m_mail.state.compare_exchange_strong(expected, Mailbox::Filling, std::memory_order_acquire,
                                              std::memory_order_relaxed))
        return false;
    m_mail.hwnd = hwnd;
    m_mail.msg = msg;
    m_mail.wParam = wParam;
    m_mail.lParam = lParam;
    m_mail.state.store(Mailbox::Posted, std::memory_order_seq_cst);
    Signal();
    return true;
}

bool ThreadQueue::WaitForMailboxReply(LRESULT* result) {
    auto finished = [this] {
        return (m_mail.state.load(std::memory_order_acquire) & Mailbox::StateMask) >= Mailbox::Done;
    };
    if (!SpinFor(std::chrono::microseconds(50), finished)) {
        for (;;) {
            std::uint32_t s = m_mail.state.load(std::memory_order_acquire);
            if ((s & Mailbox::StateMask) >= Mailbox::Done)
                break;
            if (!(s & Mailbox::Sleeping) &&
                !m_mail.state.compare_exchange_weak(s, s | Mailbox::Sleeping,
                                                    std::memory_order_seq_cst))
                continue;
            FutexWait(m_mail.state, s | Mailbox::Sleeping);
        }
    }
    const bool done =
        (m_mail.state.load(std::memory_order_acquire) & Mailbox::StateMask) == Mailbox::Done;
    if (done && result)
        *result = m_mail.result;
    m_mail.state.store(Mailbox::Free, std::memory_order_release);
    return done;
}

bool ThreadQueue::DispatchMailbox() {
    // The mail being handled stays Posted on the shared line (the sender polls that line, so
    // the owner writes it once, at the end); that it is taken is the owner's own business.
    if (m_mailTaken ||
        (m_mail.state.load(std::memory_order_acquire) & Mailbox::StateMask) != Mailbox::Posted)
        return false;
    m_mailTaken = true;
    const LRESULT r =
        DispatchToWindow(m_mail.hwnd, m_mail.msg, m_mail.wParam, m_mail.lParam, /*sent=*/true);
    m_mail.result = r;
    m_mailTaken = false;
    if (m_mail.state.exchange(Mailbox::Done, std::memory_order_acq_rel) & Mailbox::Sleeping)
        FutexWakeAll(m_mail.state);
    return true;
}

void ThreadQueue::FailMailbox(HWND hwnd) {
    std::uint32_t s = m_mail.state.load(std::memory_order_acquire);
    for (;;) {
        if ((s & Mailbox::StateMask) != Mailbox::Posted || m_mailTaken ||
            (hwnd && m_mail.hwnd != hwnd))
            return;
        if (m_mail.state.compare_exchange_weak(s, Mailbox::Failed, std::memory_order_acq_rel))
            break;
    }
    if (s & Mailbox::Sleeping)
        FutexWakeAll(m_mail.state);
}

void ThreadQueue::Enqueue(SentMessage& m) {
    m.next = nullptr;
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
    if (m_sentCount.load(std::memory_order_acquire) == 0)
        return nullptr;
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
    const bool mail = !m_mailTaken && (m_mail.state.load(std::memory_order_acquire) &
                                       Mailbox::StateMask) == Mailbox::Posted;
    return mail || m_sentCount.load(std::memory_order_acquire) != 0;
}

bool ThreadQueue::HasWork() const {
    if (HasSent())
        return true;
    std::lock_guard<SpinLock> g(m_lock);
    return m_head != nullptr || !m_posted.empty();
}

bool ThreadQueue::DispatchQueued() {
    SentMessage* m = PopSent();
    if (!m)
        return false;
    m->result = DispatchToWindow(m->hwnd, m->msg, m->wParam, m->lParam, /*sent=*/true);
    Finish(*m, SentMessage::Done);
    return true;
}

int ThreadQueue::DispatchSent(std::chrono::nanoseconds budget, std::chrono::nanoseconds spinFor) {
    const bool wasActive = m_active.exchange(true, std::memory_order_seq_cst);
    const auto start = std::chrono::steady_clock::now();
    int handled = 0;
    for (;;) {
        if (DispatchMailbox() || DispatchQueued()) {
            if (++handled % 64 == 0 && std::chrono::steady_clock::now() - start >= budget)
                break;
            continue;
        }
        const auto left = budget - (std::chrono::steady_clock::now() - start);
        if (left <= std::chrono::nanoseconds::zero() ||
            !SpinFor(left < spinFor ? left : spinFor, [this] { return HasSent(); }))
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
    FailMailbox(hwnd);
    SentMessage* failed = nullptr;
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
        Finish(*failed, SentMessage::Failed);
        failed = next;
    }
}

} // namespace kplat
