#include "cpu_budget.h"

#include <atomic>
#include <sched.h>

namespace kplat {

namespace {

// 0 until first read. Relaxed: a stale count only makes one spin choose the other way.
std::atomic<int> g_usableCpus{0};

} // namespace

int RefreshUsableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    if (n < 1)
        n = 1;
    g_usableCpus.store(n, std::memory_order_relaxed);
    return n;
}

int UsableCpus() {
    const int n = g_usableCpus.load(std::memory_order_relaxed);
    return n != 0 ? n : RefreshUsableCpus();
}

} // namespace kplat
