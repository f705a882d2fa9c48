#include "thread_queue.h"

#include "send_wait_work.h"
#include "spin_wait.h"

#include <algorithm>
#include <memory>

namespace kplat {

namespace {

// Set once before main (release), read by every owner thread (acquire) before it dispatches.
std::atomic<const QueueClient*> g_client{nullptr};

// Whether m has its answer: handled or failed.
bool Final(const SentMessage& m) {
    return m.state == SentMessage::State::Done || m.state == SentMessage::State::Failed;
}

} // namespace

void SetQueueClient(const QueueClient* client) {
    g_client.store(client, std::memory_order_release);
}

ThreadQueue::~ThreadQueue() {
    // Windows of this thread that are still alive go with it, failing the sends waiting for
    // them; with no window left no send can reach this queue any more. Then fail whatever is
    // left and wait until every sender has left, so that none touches the queue once it is gone.
    if (const QueueClient* client = g_client.load(std::memory_order_acquire))
        client->ending(*this);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (SentMessage* m : m_sent)
        m->state = SentMessage::State::Failed;
    m_sent.clear();
    m_replied.notify_all();
    m_replied.wait(lock, [this] { return m_senders == 0; });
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

void ThreadQueue::WakeViewLocked() {
    // While the owner dispatches it sees the work itself; otherwise one wake event at a time,
    // until the view has handled it (ViewWakeHandled).
    if (m_serving != 0 || m_wakePending || !m_viewWaker)
        return;
    m_wakePending = true;
    m_viewWaker();
}

void ThreadQueue::Enqueue(SentMessage& m) {
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m.state = SentMessage::State::Waiting;
        m_sent.push_back(&m);
        ++m_senders;
        WakeViewLocked();
    }
    // Outside the lock, so that the woken owner does not wait for it; the queue stays until
    // this sender has left (m_senders).
    m_work.notify_one();
}

bool ThreadQueue::Answered(const SentMessage& m) {
    std::lock_guard<std::mutex> g(m_mutex);
    return Final(m);
}

bool ThreadQueue::WaitForReply(SentMessage& m) {
    // The sender's own work, if it has any, fills the wait: one step between two looks.
    while (!Answered(m) && StepSendWaitWork()) {
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_replied.wait(lock, [&m] { return Final(m); });
    // The queue's end waits for this: after the unlock nothing here is touched.
    if (--m_senders == 0)
        m_replied.notify_all();
    return m.state == SentMessage::State::Done;
}

SentMessage* ThreadQueue::TakeSent() {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_sent.empty())
        return nullptr;
    SentMessage* m = m_sent.front();
    m_sent.pop_front();
    m->state = SentMessage::State::Taken;
    return m;
}

void ThreadQueue::Reply(SentMessage& m, LRESULT result) {
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m.result = result;
        m.state = SentMessage::State::Done;
    }
    m_replied.notify_all();
}

void ThreadQueue::PostTask(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_posted.push_back(std::move(task));
        WakeViewLocked();
    }
    m_work.notify_one();
}

void ThreadQueue::Kick() {
    {
        std::lock_guard<std::mutex> g(m_mutex);
        ++m_kicks;
        WakeViewLocked();
    }
    m_work.notify_one();
}

void ThreadQueue::SetViewWaker(std::function<void()> waker) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_viewWaker = std::move(waker);
    m_wakePending = false;
}

void ThreadQueue::ViewWakeHandled() {
    std::lock_guard<std::mutex> g(m_mutex);
    m_wakePending = false;
}

bool ThreadQueue::HasSent() {
    std::lock_guard<std::mutex> g(m_mutex);
    return !m_sent.empty();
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
    if (RunnableFiber())
        return true;
    std::lock_guard<std::mutex> g(m_mutex);
    return !m_sent.empty() || !m_posted.empty();
}

int ThreadQueue::DispatchSent(std::chrono::nanoseconds budget) {
    {
        std::lock_guard<std::mutex> g(m_mutex);
        ++m_serving;
    }
    const auto start = std::chrono::steady_clock::now();
    int handled = 0;
    for (;;) {
        if (SentMessage* m = TakeSent()) {
            const QueueClient* client = g_client.load(std::memory_order_acquire);
            Reply(*m, client ? client->dispatch(m->hwnd, m->msg, m->wParam, m->lParam) : 0);
            ++handled;
        } else if (QueueFiber* fiber = RunnableFiber()) {
            // Messages first; then the fiber, to the end of the budget at most.
            fiber->RunSlice(start + budget);
            ++handled;
        } else if (!AwaitQuickHelper(budget - (std::chrono::steady_clock::now() - start))) {
            break;
        }
        if (std::chrono::steady_clock::now() - start >= budget)
            break;
    }
    bool last;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        last = --m_serving == 0;
        if (last && (!m_sent.empty() || !m_posted.empty()))
            WakeViewLocked();
    }
    // A fiber's helper that returned meanwhile did not wake the view: look.
    if (last && RunnableFiber()) {
        std::lock_guard<std::mutex> g(m_mutex);
        WakeViewLocked();
    }
    return handled;
}

bool ThreadQueue::AwaitQuickHelper(std::chrono::nanoseconds left) {
    // A fiber waits for its helper, whose return kicks the queue: a short spin catches a quick
    // call on another CPU; a wait for the disk is left to the loop's own wait, which serves
    // input meanwhile and burns no CPU.
    if (left <= std::chrono::nanoseconds::zero() ||
        std::none_of(m_fibers.begin(), m_fibers.end(),
                     [](const QueueFiber* f) { return f->WaitLooksShort(); }))
        return false;
    return SpinFor(std::min<std::chrono::nanoseconds>(left, kDiskSpin),
                   [this] { return RunnableFiber() != nullptr || HasSent(); });
}

int ThreadQueue::RunPosted() {
    // Only the tasks queued now, one at a time: a task that posts another does not hold the
    // loop, and one that runs a nested loop leaves the rest to it.
    std::size_t n;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        n = m_posted.size();
    }
    int ran = 0;
    for (; n != 0; --n) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            if (m_posted.empty())
                break;
            task = std::move(m_posted.front());
            m_posted.pop_front();
        }
        task();
        ++ran;
    }
    return ran;
}

void ThreadQueue::WaitForWork(std::chrono::nanoseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // A helper makes its fiber runnable before it kicks: seen here, or its kick is still to come.
    const std::uint64_t kicks = m_kicks;
    if (RunnableFiber())
        return;
    const auto ready = [&] { return !m_sent.empty() || !m_posted.empty() || m_kicks != kicks; };
    if (timeout == std::chrono::nanoseconds::max())
        m_work.wait(lock, ready);
    else
        m_work.wait_for(lock, timeout, ready);
}

void ThreadQueue::FailSentTo(HWND hwnd) {
    std::lock_guard<std::mutex> g(m_mutex);
    const auto gone = std::remove_if(m_sent.begin(), m_sent.end(), [hwnd](SentMessage* m) {
        if (m->hwnd != hwnd)
            return false;
        m->state = SentMessage::State::Failed;
        return true;
    });
    if (gone != m_sent.end()) {
        m_sent.erase(gone, m_sent.end());
        m_replied.notify_all();
    }
}

} // namespace kplat
