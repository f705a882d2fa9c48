// A thread with a small stack, for the threads of a walk that only open and read folders (its
// listers, a fiber's helper): the default stack of 8 MiB is almost all reservation, and under a
// limit on the address space that reservation is what keeps them from starting at all.
#pragma once

#include "sanitizers.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <pthread.h>

namespace kplat {

// Enough for a reader's few frames; the sanitizers' frames are larger.
inline constexpr std::size_t kSmallStack = std::size_t{(KPLAT_ASAN || KPLAT_TSAN) ? 1024 : 256}
                                           << 10;

class SmallThread {
public:
    SmallThread() = default;
    // Joins a thread still running.
    ~SmallThread() { Join(); }
    SmallThread(SmallThread&& other) noexcept;
    SmallThread& operator=(SmallThread&& other) noexcept;
    SmallThread(const SmallThread&) = delete;
    SmallThread& operator=(const SmallThread&) = delete;

    // Starts fn on a new thread; false, with nothing started, when no thread can be had (or no
    // memory for fn).
    bool Start(std::function<void()> fn) noexcept;
    bool Joinable() const { return m_joinable; }
    void Join();
    // The thread goes on alone; nothing waits for it.
    void Detach();

private:
    pthread_t m_thread{};
    bool m_joinable = false;
};

} // namespace kplat
