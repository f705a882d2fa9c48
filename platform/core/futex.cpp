/*
 * Wraps the futex and scheduler system calls that block, wake and yield. Their results are
 * dropped, so a caller has to check its word again after FutexWait returns, whatever ended the
 * wait.
 */
#include "futex.h"

#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kplat {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected,
               std::chrono::nanoseconds timeout) {
    timespec ts{};
    timespec* pts = nullptr;
    // The longest duration means no limit and passes a null timespec; a negative one becomes zero.
    // 1.5 s gives tv_sec 1 and tv_nsec 500000000.
    if (timeout != std::chrono::nanoseconds::max()) {
        const auto ns = timeout.count() < 0 ? 0 : timeout.count();
        ts.tv_sec = static_cast<time_t>(ns / 1000000000);
        ts.tv_nsec = static_cast<long>(ns % 1000000000);
        pts = &ts;
    }
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, pts,
            nullptr, 0);
}

void YieldCpu() {
    sched_yield();
}

void FutexWakeAll(std::atomic<std::uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX,
            nullptr, nullptr, 0);
}

} // namespace kplat
