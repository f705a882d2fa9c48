// kestrow-pingpong [ROUND_TRIPS]: the cost of a bare round trip between two threads on the CPUs
// the process may use, the limit of a walk whose worker thread hands every entry to the dialog
// thread and back (a worker on the dialog's own thread hands nothing over: see
// platform/core/cooperative_worker.h).
//
// Each side sleeps in the kernel until the other wakes it (a futex), as a worker thread and the
// dialog thread do at every notice. Prints one line: cpus=N futex_ns=... futex_low_ns=...
// (nanoseconds per round trip, the best of three runs of ROUND_TRIPS, default 200,000).
// futex_low is the same with the partner at the walker's priority (nice +10), as in such a walk.
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <linux/futex.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The walker runs at the lowest thread priority, which is nice +10 on this platform.
constexpr int kWalkerNice = 10;

void Wait(std::atomic<std::uint32_t>& word, std::uint32_t busy) {
    while (word.load(std::memory_order_acquire) == busy)
        syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, busy,
                nullptr, nullptr, 0);
}

void Hand(std::atomic<std::uint32_t>& word, std::uint32_t value) {
    word.store(value, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX,
            nullptr, nullptr, 0);
}

// The word says whose turn it is: 0 the first thread's, 1 the second's.
double RoundTripNs(long trips, int partnerNice = 0) {
    alignas(64) std::atomic<std::uint32_t> turn{0};
    std::thread partner([&] {
        if (partnerNice != 0)
            setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), partnerNice);
        for (long i = 0; i < trips; ++i) {
            Wait(turn, 0);
            Hand(turn, 0);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < trips; ++i) {
        Hand(turn, 1);
        Wait(turn, 1);
    }
    const auto end = std::chrono::steady_clock::now();
    partner.join();
    return std::chrono::duration<double, std::nano>(end - start).count() /
           static_cast<double>(trips);
}

double Best(long trips, int partnerNice = 0) {
    double best = RoundTripNs(trips, partnerNice);
    for (int i = 0; i < 2; ++i) {
        const double t = RoundTripNs(trips, partnerNice);
        if (t < best)
            best = t;
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    const long trips = argc > 1 ? std::atol(argv[1]) : 200000;
    if (argc > 2 || trips < 1) {
        std::fprintf(stderr, "usage: kestrow-pingpong [ROUND_TRIPS]\n");
        return 2;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    std::printf("cpus=%d futex_ns=%.0f futex_low_ns=%.0f\n", cpus, Best(trips),
                Best(trips, kWalkerNice));
    return 0;
}
