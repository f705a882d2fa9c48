#include "low_priority.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace kplat {

namespace {

// The kernel's scheduling weights of nice 0 to 19 (a nice-0 thread weighs 1024).
constexpr double kWeights[] = {1024, 820, 655, 526, 423, 335, 272, 215, 172, 137,
                               110,  87,  70,  56,  45,  36,  29,  23,  18,  15};

// How often the CPUs are looked at (their times come in ticks of 10 ms).
constexpr std::chrono::milliseconds kLookEvery{200};
// Others want the CPUs where less than this many of them were idle and the others used at
// least this many: were the walk to use less, they would use more.
constexpr double kIdleCpus = 0.5;
constexpr double kOthersCpus = 0.2;
// While yielding: slices this long, and a rest at most this long (what a longer one would make
// up is made up after the next slice), so that the window changes often enough to repaint.
constexpr std::chrono::duration<double> kYieldingSlice{0.002};
constexpr std::chrono::duration<double> kShortestSlice{0.0002};
constexpr std::chrono::duration<double> kLongestRest{0.025};
// How long the time used and passed is remembered, in seconds.
constexpr double kMemory = 1.0;

// Reads a file of /proc into buf (at most size - 1 bytes, enough for the lines wanted); its
// length, or -1.
ssize_t ReadProc(const char* path, char* buf, std::size_t size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf + total, size - 1 - static_cast<std::size_t>(total));
        if (n <= 0)
            break;
        total += n;
        if (static_cast<std::size_t>(total) == size - 1)
            break;
    }
    ::close(fd);
    buf[total] = '\0';
    return total;
}

} // namespace

LowPriorityPacer::LowPriorityPacer(int niceIncrement)
    : m_share(kWeights[std::clamp(niceIncrement, 0, 19)] /
              (kWeights[std::clamp(niceIncrement, 0, 19)] + kWeights[0])),
      m_paced(niceIncrement > 0) {}

LowPriorityPacer::Clock::time_point LowPriorityPacer::SliceEnd(Clock::time_point until) const {
    return m_yielding ? std::min(until, Clock::now() + m_slice) : until;
}

std::chrono::nanoseconds LowPriorityPacer::ProcessCpu() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

LowPriorityPacer::CpuLook LowPriorityPacer::LookAtCpus() {
    CpuLook look;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return look;
    // The per-CPU lines come first; what follows them on a big machine is not needed.
    static thread_local char buf[32 * 1024];
    if (ReadProc("/proc/stat", buf, sizeof buf) <= 0)
        return look;
    for (const char* line = std::strstr(buf, "\ncpu"); line;
         line = std::strstr(line + 1, "\ncpu")) {
        unsigned cpu = 0;
        unsigned long long user, nice, system, idle, iowait;
        if (std::sscanf(line + 1, "cpu%u %llu %llu %llu %llu %llu", &cpu, &user, &nice, &system,
                        &idle, &iowait) == 6 &&
            cpu < CPU_SETSIZE && CPU_ISSET(cpu, &set)) {
            look.idleTicks += idle + iowait;
            ++look.cpus;
        }
    }
    look.at = Clock::now();
    look.own = ProcessCpu();
    look.ok = look.cpus > 0;
    return look;
}

bool LowPriorityPacer::OthersWantedThem(const CpuLook& from, const CpuLook& to) {
    const double seconds = std::chrono::duration<double>(to.at - from.at).count();
    if (seconds <= 0 || from.cpus != to.cpus)
        return false;
    const double idle = static_cast<double>(to.idleTicks - from.idleTicks) /
                        static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
    const double own = std::chrono::duration<double>(to.own - from.own).count() / seconds;
    const double others = to.cpus - idle - own;
    return idle < kIdleCpus && others >= kOthersCpus;
}

void LowPriorityPacer::SliceEnded() {
    if (!m_paced)
        return;
    const Clock::time_point now = Clock::now();
    if (!m_look.ok || now - m_look.at >= kLookEvery) {
        const CpuLook look = LookAtCpus();
        if (!look.ok) {
            m_paced = m_yielding = false;
            m_restUntil = {};
            return;
        }
        const bool wanted = m_look.ok && OthersWantedThem(m_look, look);
        m_look = look;
        if (wanted != m_yielding) {
            m_yielding = wanted;
            m_restUntil = {};
            m_slice = std::chrono::duration_cast<Clock::duration>(kYieldingSlice);
            m_own = ProcessCpu();
            m_when = now;
            m_used = m_elapsed = 0;
            return;
        }
    }
    if (!m_yielding)
        return;
    // Over the last second or so, the whole process, the walk's helper and listers with it,
    // may have used the share of the time: the rest makes up what is missing, and what a rest
    // could not make up is made up after the next slice.
    const std::chrono::nanoseconds own = ProcessCpu();
    const double used = std::chrono::duration<double>(own - m_own).count();
    const double elapsed = std::chrono::duration<double>(now - m_when).count();
    const double keep = std::exp(-elapsed / kMemory);
    m_used = m_used * keep + used;
    m_elapsed = m_elapsed * keep + elapsed;
    m_own = own;
    m_when = now;
    const double needed = m_used / m_share - m_elapsed;
    const double rest = std::clamp(needed, 0.0, kLongestRest.count());
    m_restUntil =
        now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(rest));
    // Where one longest rest cannot make up for a slice and what the rest of the process does
    // beside it (painting, the listers), slices get shorter; they grow back once it can.
    const double slice = std::chrono::duration<double>(m_slice).count();
    const double next =
        needed > kLongestRest.count() ? slice * kLongestRest.count() / needed : slice * 1.25;
    m_slice = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        std::clamp(next, kShortestSlice.count(), kYieldingSlice.count())));
}

} // namespace kplat
