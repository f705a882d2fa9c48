#include "blocking_call.h"

namespace kplat {

using namespace worker_state;

namespace {

// Workers inside a marked call; a worker given up on is taken out by the one who gave up on it.
// A line of its own: the walker writes it twice per folder, waiting threads seldom read it.
struct alignas(64) InFileSystemCount {
    std::atomic<int> value{0};
};
InFileSystemCount g_inFileSystem;

} // namespace

int WorkersInFileSystem() noexcept {
    return g_inFileSystem.value.load(std::memory_order_relaxed);
}

void BecomeWorker(std::atomic<std::uint32_t>& state) noexcept {
    detail::t_workerState = &state;
    detail::t_inert = false;
}

bool AbandonIfStill(std::atomic<std::uint32_t>& state, std::uint32_t seen) noexcept {
    if (Phase(seen) != kInFileSystem)
        return false;
    if (!state.compare_exchange_strong(seen, kAbandoned, std::memory_order_acq_rel))
        return false;
    g_inFileSystem.value.fetch_sub(1, std::memory_order_relaxed);
    return true;
}

std::uint32_t EnterFileSystemCall(std::atomic<std::uint32_t>& state) noexcept {
    // Only the worker leaves Running, so the swap fails only inside an outer mark.
    std::uint32_t word = state.load(std::memory_order_relaxed);
    if (Phase(word) != kRunning)
        return 0;
    const std::uint32_t inCall = ((word & ~kPhaseMask) + kCallStep) | kInFileSystem;
    if (!state.compare_exchange_strong(word, inCall, std::memory_order_acq_rel))
        return 0;
    g_inFileSystem.value.fetch_add(1, std::memory_order_relaxed);
    return inCall;
}

bool LeaveFileSystemCall(std::atomic<std::uint32_t>& state, std::uint32_t word) noexcept {
    std::uint32_t expected = word;
    const std::uint32_t back = (word & ~kPhaseMask) | kRunning;
    if (!state.compare_exchange_strong(expected, back, std::memory_order_acq_rel))
        return false; // given up on while in the call, and no longer counted
    g_inFileSystem.value.fetch_sub(1, std::memory_order_relaxed);
    return true;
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
