// How a thread that owns windows waits when its pump (pump.h) finds nothing ready: it sleeps
// until a send, a posted task or a kick arrives (ThreadQueue::WaitForWork), except for one case.
// A worker's fiber that waits for its helper (cooperative_worker.h) in a call that returned from
// a warm cache last time is likely back within microseconds, sooner than a sleeping thread would
// be woken: then the owner polls for it briefly first. A call that went to the disk (or a dead
// mount) is slept through, burning no CPU, while the loop serves input meanwhile.
#pragma once

#include <chrono>

namespace kplat {

class ServedFibers;
class ThreadQueue;

// A helper's call that returns within this came from a warm cache: the next one looks short.
inline constexpr std::chrono::microseconds kQuickCall{20};
// How long the owner polls for a fiber whose helper's call looks short.
inline constexpr std::chrono::microseconds kHelperSpin{30};

// Polls, up to kHelperSpin but not beyond until, while a fiber of fibers waits in a call that
// looks short; true once a fiber is runnable or a message was sent meanwhile.
bool AwaitQuickHelper(ThreadQueue& queue, const ServedFibers& fibers,
                      std::chrono::steady_clock::time_point until);

} // namespace kplat
