// How a worker that runs in slices on its dialog's thread (cooperative_worker.h) gives way to
// other programs, as a thread of low priority would.
//
// A worker on a thread of its own at a raised nice value gets, beside programs that want the
// CPU, the small share the scheduler gives its weight (nice 10 beside nice 0: 110 / 1134, about
// a tenth). A worker on the dialog's thread runs at that thread's priority, and would take half
// the CPU beside a busy program. So the pacer looks, a few times a second, at what the CPUs the
// process may use did meanwhile (/proc/stat, and the process's own CPU time): when hardly any
// of their time was idle and other programs used a good part of it, they want the CPU. Then
// slices are short and each is followed by a rest, during which the dialog's thread serves only
// painting and input, long enough that the whole process (the walk's helper and listers, which
// work for it, included) uses the weight's share of the time. Once idle time shows again, or
// the others stop, the walk runs at full speed.
//
// A rest ends early when an event is set on the thread (a Cancel sets the stop event): the walk
// then reaches its stop test at once. Where /proc/stat cannot be read, no walk is paced.
#pragma once

#include <chrono>
#include <cstdint>

namespace kplat {

class LowPriorityPacer {
public:
    using Clock = std::chrono::steady_clock;

    // niceIncrement: how far below normal the worker's priority is (0: not paced at all).
    explicit LowPriorityPacer(int niceIncrement);

    // The end of a slice that begins now and may go on until until: sooner while yielding.
    Clock::time_point SliceEnd(Clock::time_point until) const;
    // After each slice, on the thread that runs it.
    void SliceEnded();
    // Whether a slice may begin now; otherwise when the rest ends.
    bool MayRun(Clock::time_point now) const { return now >= m_restUntil; }
    Clock::time_point RestEnds() const { return m_restUntil; }
    // The rest, if any, ends now.
    void EndRest() { m_restUntil = {}; }

private:
    // What the CPUs the process may use did so far: their idle time in clock ticks, how many
    // they are, the process's own CPU time, and when it was read.
    struct CpuLook {
        Clock::time_point at{};
        std::uint64_t idleTicks = 0;
        int cpus = 0;
        std::chrono::nanoseconds own{};
        bool ok = false;
    };
    static CpuLook LookAtCpus();
    static std::chrono::nanoseconds ProcessCpu();
    // Whether others wanted the CPUs between the two looks.
    static bool OthersWantedThem(const CpuLook& from, const CpuLook& to);

    const double m_share;    // while yielding: the share of the time the walk may use
    bool m_paced = true;     // false where the CPUs cannot be looked at
    bool m_yielding = false; // others want the CPU: short slices with rests
    CpuLook m_look;          // the last look at the CPUs
    // While yielding: the process's CPU time and the time at the last slice's end, and the
    // seconds of both used since, older ones counting less and less.
    std::chrono::nanoseconds m_own{};
    Clock::time_point m_when{};
    double m_used = 0, m_elapsed = 0;
    Clock::time_point m_restUntil{};
    Clock::duration m_slice{}; // while yielding
};

} // namespace kplat
