// Waiting by polling, for a partner on another CPU that answers within microseconds: sooner
// than a sleeping thread would be woken. Only for short waits: a wait that may be long sleeps.
#pragma once

#include "cpu_budget.h"

#include <chrono>
#include <thread>

namespace kplat {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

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
            std::this_thread::yield();
    }
}

} // namespace kplat
