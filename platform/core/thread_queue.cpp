#include "thread_queue.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace kplat {

namespace {

// Whether m has its answer: handled or failed.
bool Final(const SentMessage& m) {
    return m.state == SentMessage::State::Done || m.state == SentMessage::State::Failed;
}

// Which reply wake the calling sender thread waits on: the threads take them in turn.
std::size_t SenderWake(std::size_t wakes) {
    static std::atomic<std::size_t> next{0};
    thread_local const std::size_t mine = next.fetch_add(1, std::memory_order_relaxed);
    return mine % wakes;
}

} // namespace

ThreadQueue::~ThreadQueue() {
    // The thread's windows went just before (window_registry.h), failing the sends waiting for
    // them, and with no window left no send can reach this queue any more. Fail whatever is
    // still here and wait until every sender has left, so that none touches the queue once it
    // is gone.
    std::unique_lock<std::mutex> lock(m_mutex);
    for (SentMessage* m : m_sent) {
        m->state = SentMessage::State::Failed;
        m_replied[m->wake].notify_all();
    }
    m_sent.clear();
    m_left.wait(lock, [this] { return m_senders == 0; });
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
    // While the owner serves its queue it sees the work itself; otherwise one wake event at a
    // time, until the view has handled it (ViewWakeHandled).
    if (m_serving != 0 || m_wakePending || !m_viewWaker)
        return;
    m_wakePending = true;
    m_viewWaker();
}

void ThreadQueue::Enqueue(SentMessage& m) {
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m.state = SentMessage::State::Waiting;
        m.wake = SenderWake(kReplyWakes);
        m_sent.push_back(&m);
        ++m_senders;
        WakeViewLocked();
    }
    // Outside the lock, so that the woken owner does not wait for it; the queue stays until
    // this sender has left (m_senders).
    m_work.notify_one();
}

bool ThreadQueue::WaitForReply(SentMessage& m) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_replied[m.wake].wait(lock, [&m] { return Final(m); });
    // The queue's end waits for this: after the unlock nothing here is touched.
    if (--m_senders == 0)
        m_left.notify_all();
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
    std::size_t wake;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m.result = result;
        m.state = SentMessage::State::Done;
        wake = m.wake; // m may be gone once the lock is released
    }
    m_replied[wake].notify_all();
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

bool ThreadQueue::HasPosted() {
    std::lock_guard<std::mutex> g(m_mutex);
    return !m_posted.empty();
}

std::function<void()> ThreadQueue::TakePosted() {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_posted.empty())
        return {};
    std::function<void()> task = std::move(m_posted.front());
    m_posted.pop_front();
    return task;
}

std::size_t ThreadQueue::PostedCount() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_posted.size();
}

std::uint64_t ThreadQueue::WorkMark() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_kicks;
}

void ThreadQueue::WaitForWork(std::uint64_t mark, bool posted, std::chrono::nanoseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto ready = [&] {
        return !m_sent.empty() || (posted && !m_posted.empty()) || m_kicks != mark;
    };
    if (timeout == std::chrono::nanoseconds::max())
        m_work.wait(lock, ready);
    else
        m_work.wait_for(lock, timeout, ready);
}

void ThreadQueue::BeginServing() {
    std::lock_guard<std::mutex> g(m_mutex);
    ++m_serving;
}

bool ThreadQueue::EndServing() {
    std::lock_guard<std::mutex> g(m_mutex);
    return --m_serving == 0;
}

void ThreadQueue::WakeView() {
    std::lock_guard<std::mutex> g(m_mutex);
    WakeViewLocked();
}

void ThreadQueue::FailSentTo(HWND hwnd) {
    std::lock_guard<std::mutex> g(m_mutex);
    const auto gone = std::remove_if(m_sent.begin(), m_sent.end(), [this, hwnd](SentMessage* m) {
        if (m->hwnd != hwnd)
            return false;
        m->state = SentMessage::State::Failed;
        m_replied[m->wake].notify_all();
        return true;
    });
    m_sent.erase(gone, m_sent.end());
}

} // namespace kplat
