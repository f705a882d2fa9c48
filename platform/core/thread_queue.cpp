#include "thread_queue.h"

#include "blocking_call.h"
#include "futex.h"

#include <algorithm>
#include <memory>
#include <thread>

namespace kplat {

namespace {

// Set once before main (release), read by every owner thread (acquire) before it dispatches.
std::atomic<const QueueClient*> g_client{nullptr};

// Slots passed on while some sender waits for a full ring (see FullRingWait).
std::atomic<std::uint32_t> g_slotsPassedOn{0};
std::atomic<std::uint32_t> g_fullRingWaiters{0};

// Polls that a wait between two notices of a flow makes before it reads the clock: the next
// notice, or the reply to one, usually comes within them, and reading the clock costs as much
// as a good many polls. None with a single usable CPU, where polling cannot see the partner
// move.
constexpr int kQuickPolls = 64;

template <class Pred> bool PollBriefly(Pred pred) {
    if (UsableCpus() == 1)
        return false;
    for (int i = 0; i < kQuickPolls; ++i) {
        if (pred())
            return true;
        CpuRelax();
    }
    return false;
}

} // namespace

// The waiter announces itself, then tries again; a sender passing a slot on publishes the slot,
// then looks for waiters (WaitForReply). Both pairs are sequentially consistent, so either the
// retry sees the slot or the waiter is woken.
FullRingWait::FullRingWait() {
    g_fullRingWaiters.fetch_add(1, std::memory_order_seq_cst);
    m_mark = g_slotsPassedOn.load(std::memory_order_seq_cst);
}

FullRingWait::~FullRingWait() {
    g_fullRingWaiters.fetch_sub(1, std::memory_order_seq_cst);
}

void FullRingWait::Sleep() {
    FutexWait(g_slotsPassedOn, m_mark);
}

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

void SetQueueClient(const QueueClient* client) {
    g_client.store(client, std::memory_order_release);
}

ThreadQueue::ThreadQueue() {
    for (std::uint32_t i = 0; i < kSlots; ++i)
        m_slots[i].turn.store(i, std::memory_order_relaxed);
}

ThreadQueue::~ThreadQueue() {
    // Windows of this thread that are still alive go with it. With no window left no ticket can
    // be claimed any more, and every claimed one is published (claims happen inside the window
    // table's send section, which each destruction waited to be empty). Fail what waits, then
    // let every sender pass its slot on before the slots go.
    if (const QueueClient* client = g_client.load(std::memory_order_acquire))
        client->ending(*this);
    const std::uint32_t tail = m_tail.load(std::memory_order_acquire);
    for (std::uint32_t t = m_head; t != tail; ++t) {
        SentSlot& slot = SlotOf(t);
        if (slot.turn.load(std::memory_order_acquire) == t &&
            (slot.state.load(std::memory_order_acquire) & SentSlot::StateMask) == SentSlot::Posted)
            Finish(slot, SentSlot::Failed);
    }
    for (SentSlot& slot : m_slots)
        while (static_cast<std::int32_t>(slot.turn.load(std::memory_order_acquire) - tail) < 0)
            YieldCpu();
    if (detail::t_queue == this)
        detail::t_queue = nullptr;
}

ThreadQueue& ThreadQueue::CreateCurrent() {
    // Owned here, ended with the thread; the plain pointer spares the many lookups the guarded
    // thread_local access.
    thread_local std::unique_ptr<ThreadQueue> queue = std::make_unique<ThreadQueue>();
    detail::t_queue = queue.get();
    return *queue;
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

bool ThreadQueue::TryEnqueue(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                             std::uint32_t& ticket) {
    std::uint32_t t = m_tail.load(std::memory_order_relaxed);
    for (;;) {
        // Acquire: the slot's previous sender has set it Free and read its result.
        const std::uint32_t turn = SlotOf(t).turn.load(std::memory_order_acquire);
        const auto ahead = static_cast<std::int32_t>(turn - t);
        if (ahead < 0)
            return false; // full: ticket t - kSlots still holds the slot
        if (ahead > 0) {
            t = m_tail.load(std::memory_order_relaxed); // t was claimed (and used) meanwhile
            continue;
        }
        // Relaxed: winning t is all this decides; the slot's contents were ordered above.
        if (m_tail.compare_exchange_weak(t, t + 1, std::memory_order_relaxed))
            break;
    }
    SentSlot& slot = SlotOf(t);
    slot.hwnd = hwnd;
    slot.msg = msg;
    slot.wParam = wParam;
    slot.lParam = lParam;
    // Release publishes the arguments to the owner; seq_cst because Signal's loads must not
    // move before it (see Signal).
    slot.state.store(SentSlot::Posted, std::memory_order_seq_cst);
    ticket = t;
    Signal();
    return true;
}

bool ThreadQueue::WaitForReply(std::uint32_t ticket, LRESULT* result) {
    SentSlot& slot = SlotOf(ticket);
    auto finished = [&slot] {
        return (slot.state.load(std::memory_order_acquire) & SentSlot::StateMask) >= SentSlot::Done;
    };
    if (!PollBriefly(finished) && !SpinOrYieldFor(kSenderSpin, finished)) {
        for (;;) {
            std::uint32_t s = slot.state.load(std::memory_order_acquire);
            if ((s & SentSlot::StateMask) >= SentSlot::Done)
                break;
            // Relaxed: setting the bit publishes nothing; whether the owner's final exchange
            // sees it is decided by the order of the two changes of this one word.
            if (!(s & SentSlot::Sleeping) &&
                !slot.state.compare_exchange_weak(s, s | SentSlot::Sleeping,
                                                  std::memory_order_relaxed))
                continue;
            FutexWait(slot.state, s | SentSlot::Sleeping);
        }
    }
    const bool done =
        (slot.state.load(std::memory_order_acquire) & SentSlot::StateMask) == SentSlot::Done;
    if (done && result)
        *result = slot.result;
    // Pass the slot on. The state store may be relaxed: the turn's release store orders it (and
    // the read of result) before the next sender's acquire load of the turn. seq_cst because the
    // look for full-ring waiters must not move before it (see FullRingWait).
    slot.state.store(SentSlot::Free, std::memory_order_relaxed);
    slot.turn.store(ticket + kSlots, std::memory_order_seq_cst);
    if (g_fullRingWaiters.load(std::memory_order_seq_cst) != 0) {
        g_slotsPassedOn.fetch_add(1, std::memory_order_seq_cst);
        FutexWakeAll(g_slotsPassedOn);
    }
    return done;
}

// Release: the sender's acquire load of the state then sees result. Whether the sender slept
// is decided by the order of this exchange and its compare-and-swap on the same word, so nothing
// stronger is needed. The sender may pass the slot on at once; the wake that may follow then
// reaches a word in use by a later send, which takes it as spurious (every wait loops).
void ThreadQueue::Finish(SentSlot& slot, std::uint32_t state) {
    if (slot.state.exchange(state, std::memory_order_release) & SentSlot::Sleeping)
        FutexWakeAll(slot.state);
}

void ThreadQueue::PostTask(std::function<void()> task) {
    {
        std::lock_guard<SpinLock> g(m_lock);
        m_posted.push_back(std::move(task));
    }
    Kick();
}

void ThreadQueue::Kick() {
    // Unlike a send, which the owner's waits poll directly, a task or a kick shows in m_seq.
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

bool ThreadQueue::HeadPosted() {
    // seq_cst loads: the load side of the handshakes in Signal.
    for (;;) {
        SentSlot& slot = SlotOf(m_head);
        const std::uint32_t turn = slot.turn.load(std::memory_order_seq_cst);
        if (turn != m_head) {
            // Passed on already (failed and released out of order): skip it. Otherwise the slot
            // still serves ticket m_head - kSlots, and m_head is not claimed yet.
            if (static_cast<std::int32_t>(turn - m_head) < 0)
                return false;
            ++m_head;
            continue;
        }
        const std::uint32_t state =
            slot.state.load(std::memory_order_seq_cst) & SentSlot::StateMask;
        if (state == SentSlot::Posted)
            return true;
        if (state == SentSlot::Free)
            return false; // not claimed yet, or being filled
        ++m_head;         // failed while waiting, not passed on yet
    }
}

bool ThreadQueue::HasSent() {
    return HeadPosted();
}

void ThreadQueue::AddFiber(QueueFiber* fiber) {
    m_fibers.push_back(fiber);
}

void ThreadQueue::RemoveFiber(QueueFiber* fiber) {
    std::erase(m_fibers, fiber);
}

QueueFiber* ThreadQueue::RunnableFiber() const {
    for (QueueFiber* f : m_fibers)
        if (f->Runnable())
            return f;
    return nullptr;
}

bool ThreadQueue::HasWork() {
    if (HasSent() || RunnableFiber())
        return true;
    std::lock_guard<SpinLock> g(m_lock);
    return !m_posted.empty();
}

int ThreadQueue::DispatchSent(std::chrono::nanoseconds budget, std::chrono::nanoseconds spinFor) {
    const bool wasActive = m_active.exchange(true, std::memory_order_seq_cst);
    const auto start = std::chrono::steady_clock::now();
    int handled = 0;
    for (;;) {
        if (HeadPosted()) {
            // Taken before the handler runs: a loop nested in it goes on with the next ticket.
            SentSlot& slot = SlotOf(m_head++);
            const QueueClient* client = g_client.load(std::memory_order_acquire);
            slot.result =
                client ? client->dispatch(slot.hwnd, slot.msg, slot.wParam, slot.lParam) : 0;
            Finish(slot, SentSlot::Done);
            if (++handled % 64 == 0 && std::chrono::steady_clock::now() - start >= budget)
                break;
            continue;
        }
        if (QueueFiber* fiber = RunnableFiber()) {
            // Messages first; then the fiber, to the end of the budget at most.
            fiber->RunSlice(start + budget);
            ++handled;
            if (std::chrono::steady_clock::now() - start >= budget)
                break;
            continue;
        }
        if (PollBriefly([this] { return HeadPosted(); }))
            continue;
        const auto left = budget - (std::chrono::steady_clock::now() - start);
        if (left <= std::chrono::nanoseconds::zero() || !AwaitSent(left, spinFor))
            break;
    }
    if (!wasActive) {
        m_active.store(false, std::memory_order_seq_cst);
        // A sender that published before the store above may have skipped the view's wake (and
        // so may a fiber's helper): look.
        if (HasSent() || RunnableFiber())
            WakeView();
    }
    return handled;
}

bool ThreadQueue::AwaitSent(std::chrono::nanoseconds left, std::chrono::nanoseconds spinFor) {
    if (!m_fibers.empty()) {
        // A fiber waits for its helper, whose return kicks the queue: a short spin catches a
        // quick call on another CPU; a wait for the disk is left to the loop's own wait, which
        // serves input meanwhile and burns no CPU.
        const auto has = [this] { return HasSent() || RunnableFiber() != nullptr; };
        const bool shortWait = std::any_of(m_fibers.begin(), m_fibers.end(),
                                           [](const QueueFiber* f) { return f->WaitLooksShort(); });
        return shortWait ? SpinFor(std::min<std::chrono::nanoseconds>(left, kDiskSpin), has)
                         : has();
    }
    if (UsableCpus() != 1) {
        const auto budget = std::min<std::chrono::nanoseconds>(left, spinFor);
        const auto has = [this] { return HasSent(); };
        // A worker still in the file system after a short spin waits for the disk: the rest of
        // the spin would only burn this CPU, and the sleep's wake costs little beside the read.
        if (budget <= kDiskSpin)
            return SpinFor(budget, has);
        if (SpinFor(kDiskSpin, has))
            return true;
        if (WorkersInFileSystem() != 0)
            return false;
        return SpinFor(budget - kDiskSpin, has);
    }
    // One CPU: sleep, so the sender runs; its publication wakes us directly (Signal), without a
    // trip through the loop (or the view's event) per message. A task or a kick ends the wait
    // too, so that the loop gets to it. The sleep may last the rest of the burst; while notices
    // flow, the next one ends it long before.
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
    if (WorkersInFileSystem() == 0 && SpinFor(kIdleSpin, [&] {
            return m_seq.load(std::memory_order_acquire) != seq || HeadPosted();
        }))
        return;
    m_sleepers.fetch_add(1, std::memory_order_seq_cst);
    if (m_seq.load(std::memory_order_seq_cst) == seq && !HasSent())
        FutexWait(m_seq, seq, timeout);
    m_sleepers.fetch_sub(1, std::memory_order_seq_cst);
}

void ThreadQueue::FailSentTo(HWND hwnd) {
    // Every send to hwnd that got past the window check is published by now (the destruction
    // waited for the send section to be empty after refusing sends), so the Posted slots are
    // all there is to fail.
    const std::uint32_t tail = m_tail.load(std::memory_order_acquire);
    for (std::uint32_t t = m_head; t != tail; ++t) {
        SentSlot& slot = SlotOf(t);
        if (slot.turn.load(std::memory_order_acquire) == t &&
            (slot.state.load(std::memory_order_acquire) & SentSlot::StateMask) ==
                SentSlot::Posted &&
            slot.hwnd == hwnd)
            Finish(slot, SentSlot::Failed);
    }
}

} // namespace kplat
