// The cooperative workers a thread serves between its messages (cooperative_worker.h), as its
// pump (pump.h) sees them. Owner thread only: only it adds, removes and runs them.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace kplat {

// Work that runs in slices on its owner's thread.
class ServedFiber {
public:
    virtual bool Runnable() const = 0;
    // Runs until the fiber hands back: its slice ends at until, or it waits, or it ends.
    virtual void RunSlice(std::chrono::steady_clock::time_point until) = 0;
    // Whether it waits for its helper in a call that looks short enough to spin for (see
    // owner_wait.h); false when it does not wait.
    virtual bool WaitLooksShort() const = 0;
    // When a rest it takes ends, so that it gives way to other programs (low_priority.h); the
    // epoch when it does not rest. EndRest ends it now.
    virtual std::chrono::steady_clock::time_point RestEnds() const = 0;
    virtual void EndRest() = 0;

protected:
    ~ServedFiber() = default;
};

class ServedFibers {
public:
    // The calling thread's.
    static ServedFibers& Current() {
        thread_local ServedFibers fibers;
        return fibers;
    }

    void Add(ServedFiber* fiber) { m_fibers.push_back(fiber); }
    void Remove(ServedFiber* fiber) { std::erase(m_fibers, fiber); }
    // The first runnable one, or null.
    ServedFiber* Runnable() const {
        for (ServedFiber* f : m_fibers)
            if (f->Runnable())
                return f;
        return nullptr;
    }
    // The earliest end of a rest one of them takes, or the epoch when none rests: the loop's
    // wait ends then.
    std::chrono::steady_clock::time_point NextRestEnd() const {
        std::chrono::steady_clock::time_point next{};
        for (const ServedFiber* f : m_fibers)
            if (const auto end = f->RestEnds();
                end != decltype(end){} && (next == decltype(next){} || end < next))
                next = end;
        return next;
    }
    // Ends every rest (an event was set on this thread: a Cancel must be seen at once); true
    // when one rested.
    bool EndRests() {
        bool any = false;
        for (ServedFiber* f : m_fibers)
            if (f->RestEnds() != std::chrono::steady_clock::time_point{}) {
                f->EndRest();
                any = true;
            }
        return any;
    }
    // Whether one of them waits for a call that looks short.
    bool AnyWaitLooksShort() const {
        return std::any_of(m_fibers.begin(), m_fibers.end(),
                           [](const ServedFiber* f) { return f->WaitLooksShort(); });
    }

private:
    std::vector<ServedFiber*> m_fibers;
};

} // namespace kplat
