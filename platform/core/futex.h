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

// Spins until pred() holds or the spin budget is used; true when pred() held.
template <class Pred> bool SpinFor(std::chrono::nanoseconds budget, Pred pred) {
    if (pred())
        return true;
    const auto deadline = std::chrono::steady_clock::now() + budget;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (pred())
                return true;
            CpuRelax();
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return pred();
    }
}

} // namespace kplat
