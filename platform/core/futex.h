// Minimal blocking primitives on Linux futexes: spinning callers use CpuRelax, blocking callers
// use FutexWait/FutexWake. A wake costs a system call only when somebody sleeps.
#pragma once

#include "cpu_budget.h"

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

// Lets another thread on this CPU run (a system call: only on the slow path of a spin).
void YieldCpu();

// How long a spin goes on before it also yields the CPU between polls, for a partner that
// shares this CPU with it.
inline constexpr std::chrono::microseconds kYieldAfter{5};

// Polls until pred() holds or the budget is used; true when pred() held. It spins, yielding
// between polls once kYieldAfter has passed. With a single usable CPU it returns at once:
// the partner cannot make progress while this thread runs.
template <class Pred> bool SpinFor(std::chrono::nanoseconds budget, Pred pred) {
    if (pred())
        return true;
    if (UsableCpus() == 1)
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
        if (spent >= kYieldAfter)
            YieldCpu();
    }
}

// Like SpinFor, but with a single usable CPU it yields between polls for the budget, handing
// the CPU to a partner that is ready to run (cheaper than sleeping and being woken, see
// bench/pingpong.cpp). Meant for a thread whose partner runs at the same or a higher priority:
// the scheduler seldom gives a yielding thread's CPU to a partner of lower priority.
template <class Pred> bool SpinOrYieldFor(std::chrono::nanoseconds budget, Pred pred) {
    if (UsableCpus() != 1)
        return SpinFor(budget, pred);
    if (pred())
        return true;
    const auto start = std::chrono::steady_clock::now();
    do {
        YieldCpu();
        if (pred())
            return true;
    } while (std::chrono::steady_clock::now() - start < budget);
    return false;
}

} // namespace kplat
