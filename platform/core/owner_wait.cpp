/*
 * Polls briefly for a helper's reply before the owner thread resorts to sleeping.
 */
#include "owner_wait.h"

#include "served_fibers.h"
#include "spin_wait.h"
#include "thread_queue.h"

#include <algorithm>

namespace kplat {

bool AwaitQuickHelper(ThreadQueue& queue, const ServedFibers& fibers,
                      std::chrono::steady_clock::time_point until) {
    const auto left = until - std::chrono::steady_clock::now();
    // A deadline already reached gives false without looking at the fibers or queue.
    if (left <= left.zero() || !fibers.AnyWaitLooksShort())
        return false;
    // With 10 microseconds left, the limit is 10, not 30.
    return SpinFor(std::min<std::chrono::nanoseconds>(left, kHelperSpin),
                   [&] { return fibers.Runnable() != nullptr || queue.HasSent(); });
}

} // namespace kplat
