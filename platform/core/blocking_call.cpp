#include "blocking_call.h"

#include "cooperative_worker.h"

namespace kplat {

using namespace worker_state;

namespace {
// The worker whose call the calling thread runs (see detail::CallOfWorker).
thread_local std::atomic<std::uint32_t>* t_callOf = nullptr;
} // namespace

bool IsInertWorker() noexcept {
    return detail::t_inert;
}

bool GivenUpInCall() noexcept {
    return t_callOf && Phase(t_callOf->load(std::memory_order_acquire)) == kAbandoned;
}

const std::atomic<std::uint32_t>* WorkerOfCall() noexcept {
    return t_callOf;
}

detail::CallOfWorker::CallOfWorker(std::atomic<std::uint32_t>* state) noexcept : m_outer(t_callOf) {
    if (state)
        t_callOf = state;
}

detail::CallOfWorker::~CallOfWorker() {
    t_callOf = m_outer;
}

void BecomeWorker(std::atomic<std::uint32_t>& state) noexcept {
    detail::t_workerState = &state;
    detail::t_inert = false;
}

bool AbandonIfStill(std::atomic<std::uint32_t>& state, std::uint32_t seen) noexcept {
    if (Phase(seen) != kInFileSystem)
        return false;
    return state.compare_exchange_strong(seen, kAbandoned, std::memory_order_acq_rel);
}

std::uint32_t detail::EnterFileSystemCall(std::atomic<std::uint32_t>& state) noexcept {
    // Only the worker leaves Running, so the swap fails only inside an outer mark.
    std::uint32_t word = state.load(std::memory_order_relaxed);
    if (Phase(word) != kRunning)
        return 0;
    const std::uint32_t inCall = ((word & ~kPhaseMask) + kCallStep) | kInFileSystem;
    return state.compare_exchange_strong(word, inCall, std::memory_order_acq_rel) ? inCall : 0;
}

bool detail::LeaveFileSystemCall(std::atomic<std::uint32_t>& state, std::uint32_t word) noexcept {
    std::uint32_t expected = word;
    const std::uint32_t back = (word & ~kPhaseMask) | kRunning;
    // Fails when the worker was given up on while in the call.
    return state.compare_exchange_strong(expected, back, std::memory_order_acq_rel);
}

namespace {

// The mark around a call on a worker thread (nothing on other threads, or once inert); a worker
// given up on while inside is inert once it leaves.
class Mark {
public:
    Mark() noexcept {
        if (detail::t_workerState && !detail::t_inert)
            m_word = detail::EnterFileSystemCall(*detail::t_workerState);
    }
    ~Mark() {
        if (m_word != 0 && !detail::LeaveFileSystemCall(*detail::t_workerState, m_word))
            detail::t_inert = true;
    }
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;

private:
    std::uint32_t m_word = 0; // the InFileSystem word set on entry; 0 when nothing was entered
};

} // namespace

void detail::RunBlockingCall(const std::function<void()>& call) {
    if (CooperativeWorker* worker = CooperativeWorker::Current()) {
        worker->RunInFileSystem(call);
        return;
    }
    const Mark mark;
    const CallOfWorker of(detail::t_workerState);
    call();
}

} // namespace kplat
