// A mutex whose lockers spin before they sleep, for a lock that threads on different CPUs take
// often and hold for a short while: there a sleep and the wake that ends it cost far more than
// the wait itself (glibc's adaptive mutex, tried on for longer first; lockable like std::mutex,
// so it goes with std::condition_variable_any).
#pragma once

#include "cpu_budget.h"
#include "spin_wait.h"

#include <pthread.h>

namespace kplat {

class AdaptiveMutex {
public:
    AdaptiveMutex() noexcept {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&m_mutex, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~AdaptiveMutex() { pthread_mutex_destroy(&m_mutex); }
    AdaptiveMutex(const AdaptiveMutex&) = delete;
    AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

    void lock() noexcept {
        // glibc's own spin gives up after a few microseconds, and a wake-up on another CPU can
        // take tens of them (a virtual machine's idle CPU): tried on for about that long first,
        // where the holder can be running meanwhile.
        if (pthread_mutex_trylock(&m_mutex) == 0)
            return;
        if (UsableCpus() > 1)
            for (int i = 0; i < kTries; ++i) {
                CpuRelax();
                if (pthread_mutex_trylock(&m_mutex) == 0)
                    return;
            }
        pthread_mutex_lock(&m_mutex);
    }
    bool try_lock() noexcept { return pthread_mutex_trylock(&m_mutex) == 0; }
    void unlock() noexcept { pthread_mutex_unlock(&m_mutex); }

private:
    static constexpr int kTries = 1000;
    pthread_mutex_t m_mutex;
};

} // namespace kplat
