#include "cooperative_worker.h"

#include "blocking_call.h"
#include "folder_walk.h"
#include "owner_wait.h"

#include <cassert>
#include <utility>

namespace kplat {

namespace {

thread_local CooperativeWorker* t_current = nullptr;

// Sends between two looks at the clock, which tell whether the slice (its end set by the pump
// from the slice budget, slice_budget.h) is used. A count, not a time: reading the clock is the
// very cost it spares, as much as a good share of a notice, which takes well under a
// microsecond. Eight notices take a few microseconds, so a slice overruns its end by no more.
constexpr unsigned kSendsPerClockRead = 8;

} // namespace

std::unique_ptr<CooperativeWorker> CooperativeWorker::Make(std::function<void()> body,
                                                           ThreadQueue& owner,
                                                           std::atomic<std::uint32_t>& state,
                                                           std::size_t stackSize,
                                                           int niceIncrement) {
    std::unique_ptr<CooperativeWorker> w(new CooperativeWorker(owner, state, niceIncrement));
    w->m_fiber = Fiber::Make(std::move(body), stackSize);
    if (!w->m_fiber)
        return nullptr;
    return w;
}

CooperativeWorker::CooperativeWorker(ThreadQueue& owner, std::atomic<std::uint32_t>& stateWord,
                                     int niceIncrement)
    : m_owner(owner), m_stateWord(stateWord), m_pacer(niceIncrement) {}

CooperativeWorker::~CooperativeWorker() {
    // The walk's state may hold descriptors and a read-ahead; it goes before the fiber's stack.
    m_walk.reset();
}

CooperativeWorker* CooperativeWorker::Current() {
    return t_current;
}

bool CooperativeWorker::Move(State from, State to) {
    [[maybe_unused]] const bool allowed =
        (from == State::Ready && to == State::Running) ||
        (from == State::Running &&
         (to == State::Ready || to == State::InCall || to == State::Finished)) ||
        (from == State::InCall &&
         (to == State::Ready || to == State::GivenUp || to == State::Unwinding)) ||
        (from == State::GivenUp && to == State::Unwinding) ||
        (from == State::Unwinding && to == State::Finished);
    assert(allowed);
    return m_state.compare_exchange_strong(from, to, std::memory_order_acq_rel);
}

bool CooperativeWorker::Runnable() const {
    if (m_state.load(std::memory_order_acquire) != State::Ready)
        return false;
    const auto rest = m_pacer.RestEnds();
    return rest == LowPriorityPacer::Clock::time_point{} ||
           m_pacer.MayRun(LowPriorityPacer::Clock::now());
}

std::chrono::steady_clock::time_point CooperativeWorker::RestEnds() const {
    return m_state.load(std::memory_order_relaxed) == State::Ready
               ? m_pacer.RestEnds()
               : std::chrono::steady_clock::time_point{};
}

bool CooperativeWorker::WaitLooksShort() const {
    return m_state.load(std::memory_order_relaxed) == State::InCall &&
           m_lastCallQuick.load(std::memory_order_relaxed);
}

void CooperativeWorker::RunFiber(bool inert) {
    // The fiber is this worker's thread as far as the walk can tell: its state word and
    // inertness are the thread-local ones of a worker thread.
    CooperativeWorker* const outer = t_current;
    std::atomic<std::uint32_t>* const outerState = detail::t_workerState;
    const bool outerInert = detail::t_inert;
    t_current = this;
    detail::t_workerState = &m_stateWord;
    detail::t_inert = inert;
    m_fiber->Resume();
    detail::t_inert = outerInert;
    detail::t_workerState = outerState;
    t_current = outer;
}

void CooperativeWorker::RunSlice(std::chrono::steady_clock::time_point until) {
    m_until = m_pacer.SliceEnd(until);
    m_sends = 0;
    Move(State::Ready, State::Running);
    RunFiber(false);
    m_pacer.SliceEnded();
    // Back: Ready (slice used), InCall, or its function returned.
    if (m_fiber->Finished()) {
        ServedFibers::Current().Remove(this);
        EndHelper();
    }
}

void CooperativeWorker::Abandon() {
    // The helper may have found the give-up first and be unwinding the fiber already.
    Move(State::InCall, State::GivenUp);
    ServedFibers::Current().Remove(this);
}

void CooperativeWorker::EndHelper() {
    {
        std::lock_guard<std::mutex> g(m_mutex);
        Move(State::Running, State::Finished);
    }
    m_wake.notify_one();
}

void CooperativeWorker::BeforeSend() {
    if (m_handlerDepth != 0 || ++m_sends % kSendsPerClockRead != 0 ||
        m_state.load(std::memory_order_relaxed) != State::Running)
        return;
    if (std::chrono::steady_clock::now() >= m_until) {
        Move(State::Running, State::Ready);
        m_fiber->Suspend(); // the next slice goes on from here
    }
}

void CooperativeWorker::RunInFileSystem(const std::function<void()>& fn) {
    if (m_state.load(std::memory_order_relaxed) == State::Unwinding) {
        fn(); // on the helper itself, which may block
        return;
    }
    const std::uint32_t word = detail::EnterFileSystemCall(m_stateWord);
    {
        std::lock_guard<std::mutex> g(m_mutex);
        Move(State::Running, State::InCall);
        m_job = &fn;
        m_jobWord = word;
    }
    m_wake.notify_one();
    m_fiber->Suspend();
    // Back on the owner's thread once the call has returned, or on the helper's when the
    // worker was given up on meanwhile (inert then).
    if (m_jobError)
        std::rethrow_exception(std::exchange(m_jobError, nullptr));
}

void CooperativeWorker::HelperMain() {
    for (;;) {
        const std::function<void()>* job;
        std::uint32_t word;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] {
                return m_job != nullptr ||
                       m_state.load(std::memory_order_relaxed) == State::Finished;
            });
            if (!m_job)
                return;
            job = m_job;
            word = m_jobWord;
            m_job = nullptr;
        }
        const auto start = std::chrono::steady_clock::now();
        try {
            const detail::CallOfWorker of(&m_stateWord);
            (*job)();
        } catch (...) {
            // The call's failure is the fiber's, as it would be on a thread of its own.
            m_jobError = std::current_exception();
        }
        m_lastCallQuick.store(std::chrono::steady_clock::now() - start < kQuickCall,
                              std::memory_order_relaxed);
        if (word == 0 || detail::LeaveFileSystemCall(m_stateWord, word)) {
            Move(State::InCall, State::Ready);
            m_owner.Kick();
            continue;
        }
        // Given up on while in the call: the owner has forgotten the fiber. It unwinds here,
        // inert, touching nothing it does not own; every call it still makes runs in place.
        if (!Move(State::InCall, State::Unwinding))
            Move(State::GivenUp, State::Unwinding);
        RunFiber(true);
        Move(State::Unwinding, State::Finished);
        return;
    }
}

} // namespace kplat
