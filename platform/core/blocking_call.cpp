#include "blocking_call.h"

namespace kplat {

using namespace worker_state;

void BecomeWorker(std::atomic<std::uint32_t>& state) noexcept {
    detail::t_workerState = &state;
    detail::t_inert = false;
}

bool AbandonIfStill(std::atomic<std::uint32_t>& state, std::uint32_t seen) noexcept {
    if (Phase(seen) != kInFileSystem)
        return false;
    return state.compare_exchange_strong(seen, kAbandoned, std::memory_order_acq_rel);
}

std::uint32_t EnterFileSystemCall(std::atomic<std::uint32_t>& state) noexcept {
    // Only the worker leaves Running, so the swap fails only inside an outer mark.
    std::uint32_t word = state.load(std::memory_order_relaxed);
    if (Phase(word) != kRunning)
        return 0;
    const std::uint32_t inCall = ((word & ~kPhaseMask) + kCallStep) | kInFileSystem;
    return state.compare_exchange_strong(word, inCall, std::memory_order_acq_rel) ? inCall : 0;
}

bool LeaveFileSystemCall(std::atomic<std::uint32_t>& state, std::uint32_t word) noexcept {
    std::uint32_t expected = word;
    const std::uint32_t back = (word & ~kPhaseMask) | kRunning;
    // Fails when the worker was given up on while in the call.
    return state.compare_exchange_strong(expected, back, std::memory_order_acq_rel);
}

BlockingCall::BlockingCall() noexcept {
    std::atomic<std::uint32_t>* state = detail::t_workerState;
    if (state && !detail::t_inert)
        m_word = EnterFileSystemCall(*state);
}

BlockingCall::~BlockingCall() {
    if (m_word != 0 && !LeaveFileSystemCall(*detail::t_workerState, m_word))
        detail::t_inert = true;
}

} // namespace kplat
