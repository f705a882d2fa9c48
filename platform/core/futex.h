// Minimal blocking primitives on Linux futexes: spinning callers use CpuRelax, blocking callers
// use FutexWait/FutexWake. A wake costs a system call only when somebody sleeps.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace kplat {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Blocks while *word == expected (or until woken / the timeout passes, or spuriously).
void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected,
               std::chrono::nanoseconds timeout = std::chrono::nanoseconds::max());
void FutexWakeAll(std::atomic<std::uint32_t>& word);

// True when this process may run on a single CPU only: spinning is then pure waste.
bool SingleCpu();
// Lets another thread on this CPU run (a system call: only on the slow path of a spin).
void YieldCpu();

// Spins until pred() holds or the spin budget is used; true when pred() held. After the first
// few microseconds it also yields, so that a partner thread sharing this CPU gets to run.
template <class Pred> bool SpinFor(std::chrono::nanoseconds budget, Pred pred) {
    if (pred())
        return true;
    if (SingleCpu())
        return false;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (pred())
                return true;
            CpuRelax();
        }
        const auto spent = std::chrono::steady_clock::now() - start;
        if (spent >= budget)
            return pred();
        if (spent >= std::chrono::microseconds(5))
            YieldCpu();
    }
}

} // namespace kplat
