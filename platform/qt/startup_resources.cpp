#include "startup_resources.h"

#include "folder_walk.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

namespace kplat::qt {

namespace {

// Measured on Debian 12 with Qt 6.4 under Xvfb and openbox, by lowering each limit until the
// program could no longer open its window, its folder picker and its About box and walk a tree
// exactly.
//
// Descriptors: the display connection, four event loops' wakeups (the window's thread, the
// display's reader thread, the session bus's thread, the painting thread), the icon theme's
// cache, and those a walk needs (kWalkDescriptors). Measured: nine free at the start (ulimit -n
// 12 beside standard input, output and error).
constexpr int kDescriptors = 6 + kplat::kWalkDescriptors;
// Threads besides the calling one: the display's reader, the session bus's, the painting thread
// and the walk's helper (the picker reads on its own thread only where one can be had).
// Measured: ulimit -u 5 for a user running nothing else.
constexpr int kThreads = 4;
// Address space beyond what the process has mapped when main starts: Qt's plugins, fonts and
// windows, the stacks of the threads above, and the walk's listings. Measured: 45 MiB (ulimit
// -v 125000 works, 120000 crashes inside Qt); fonts, icon themes and locales differ between
// systems, hence the margin.
constexpr std::size_t kAddressSpace = std::size_t{64} << 20;
// The stack of each trial thread: they only wait.
constexpr std::size_t kTrialStack = std::size_t{64} << 10;

// How many of kDescriptors descriptors can be opened now.
int DescriptorsThatCanBeOpened() {
    std::vector<int> taken;
    while (static_cast<int>(taken.size()) < kDescriptors) {
        const int fd = eventfd(0, EFD_CLOEXEC);
        if (fd < 0)
            break;
        taken.push_back(fd);
    }
    for (const int fd : taken)
        close(fd);
    return static_cast<int>(taken.size());
}

// How many of kThreads threads can run at once now. Each waits until every one has been tried,
// so that none ends and hands its slot to the next.
int ThreadsThatCanBeStarted() {
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    } gate;
    const auto wait = [](void* arg) -> void* {
        auto* g = static_cast<Gate*>(arg);
        std::unique_lock<std::mutex> lock(g->mutex);
        g->opened.wait(lock, [g] { return g->open; });
        return nullptr;
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kTrialStack);
    std::vector<pthread_t> started;
    while (static_cast<int>(started.size()) < kThreads) {
        pthread_t thread;
        if (pthread_create(&thread, &attr, wait, &gate) != 0)
            break;
        started.push_back(thread);
    }
    pthread_attr_destroy(&attr);
    {
        const std::lock_guard<std::mutex> lock(gate.mutex);
        gate.open = true;
    }
    gate.opened.notify_all();
    for (const pthread_t thread : started)
        pthread_join(thread, nullptr);
    return static_cast<int>(started.size());
}

bool AddressSpaceCanBeReserved() {
    void* p =
        mmap(nullptr, kAddressSpace, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        return false;
    munmap(p, kAddressSpace);
    return true;
}

} // namespace

std::optional<std::string> MissingStartupResource() {
    if (const int n = DescriptorsThatCanBeOpened(); n < kDescriptors)
        return "cannot start: only " + std::to_string(n) +
               " more file descriptors can be opened, and the window with a walk needs " +
               std::to_string(kDescriptors) + " (ulimit -n)";
    // Before the threads: a thread that cannot be started for want of address space would be
    // taken for one the thread limit refuses.
    if (!AddressSpaceCanBeReserved())
        return "cannot start: less than " + std::to_string(kAddressSpace >> 20) +
               " MiB of address space is left, which the window with a walk needs (ulimit -v)";
    if (const int n = ThreadsThatCanBeStarted(); n < kThreads)
        return "cannot start: only " + std::to_string(n) +
               " more threads can be started, and the window with a walk needs " +
               std::to_string(kThreads) + " (ulimit -u)";
    return std::nullopt;
}

} // namespace kplat::qt
