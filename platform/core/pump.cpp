#include "pump.h"

#include "owner_wait.h"
#include "served_fibers.h"
#include "thread_queue.h"
#include "window_api.h"

#include <algorithm>

namespace kplat {

namespace {

using Clock = std::chrono::steady_clock;

// While it lives the owner serves its queue; at its end, the last one wakes the view when work
// is left, which arrived meanwhile without waking it.
class Serving {
public:
    Serving(ThreadQueue& queue, const ServedFibers& fibers) : m_queue(queue), m_fibers(fibers) {
        m_queue.BeginServing();
    }
    ~Serving() {
        if (m_queue.EndServing() &&
            (m_queue.HasSent() || m_queue.HasPosted() || m_fibers.Runnable()))
            m_queue.WakeView();
    }
    Serving(const Serving&) = delete;
    Serving& operator=(const Serving&) = delete;

private:
    ThreadQueue& m_queue;
    const ServedFibers& m_fibers;
};

// Runs the tasks posted so far, one at a time, until stop() holds; a task that posts another
// does not hold the loop, and one that runs a nested loop leaves the rest to it.
int RunPosted(ThreadQueue& queue, const std::function<bool()>& stop) {
    int ran = 0;
    for (std::size_t n = queue.PostedCount(); n != 0 && !(stop && stop()); --n) {
        std::function<void()> task = queue.TakePosted();
        if (!task)
            break;
        task();
        ++ran;
    }
    return ran;
}

// One burst (see pump.h); stop, if given, is asked after each piece of work.
int Burst(ThreadQueue& queue, ServedFibers& fibers, std::chrono::nanoseconds budget,
          PostedTasks posted, const std::function<bool()>& stop) {
    const Clock::time_point until = Clock::now() + budget;
    int ran = 0;
    for (;;) {
        if (SentMessage* m = queue.TakeSent()) {
            queue.Reply(*m, DispatchToWindow(m->hwnd, m->msg, m->wParam, m->lParam));
            ++ran;
        } else if (ServedFiber* fiber = fibers.Runnable()) {
            fiber->RunSlice(until);
            ++ran;
        } else if (!AwaitQuickHelper(queue, fibers, until)) {
            break;
        }
        if ((stop && stop()) || Clock::now() >= until)
            break;
    }
    if (posted == PostedTasks::Run)
        ran += RunPosted(queue, stop);
    return ran;
}

} // namespace

void Pump(const PumpLook& look, PostedTasks posted) {
    ThreadQueue& queue = ThreadQueue::Current();
    ServedFibers& fibers = ServedFibers::Current();
    const Serving serving(queue, fibers);
    std::optional<std::chrono::nanoseconds> wait;
    const std::function<bool()> stop = [&] { return !(wait = look()); };
    for (;;) {
        // Taken before the look: a kick after it (a worker ended, a helper returned) ends the
        // wait below.
        const std::uint64_t mark = queue.WorkMark();
        if (stop())
            return;
        const auto budget = std::min<std::chrono::nanoseconds>(kSliceBudget, *wait);
        if (Burst(queue, fibers, budget, posted, stop) != 0)
            continue;
        if (!wait) // the burst's last look said stop
            return;
        // A fiber that rests (low_priority.h) may run again when its rest ends.
        std::chrono::nanoseconds patience = *wait;
        if (const Clock::time_point rest = fibers.NextRestEnd(); rest != Clock::time_point{})
            patience = std::min<std::chrono::nanoseconds>(
                patience, std::max<std::chrono::nanoseconds>(rest - Clock::now(), {}));
        queue.WaitForWork(mark, posted == PostedTasks::Run, patience);
    }
}

void PumpUntil(const std::function<bool()>& done, PostedTasks posted) {
    Pump(
        [&]() -> std::optional<std::chrono::nanoseconds> {
            if (done())
                return std::nullopt;
            return std::chrono::nanoseconds::max();
        },
        posted);
}

void PumpBurst(std::chrono::nanoseconds budget) {
    ThreadQueue& queue = ThreadQueue::Current();
    ServedFibers& fibers = ServedFibers::Current();
    const Serving serving(queue, fibers);
    Burst(queue, fibers, budget, PostedTasks::Run, nullptr);
}

} // namespace kplat
