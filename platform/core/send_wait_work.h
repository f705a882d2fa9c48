// Work a thread does in small steps while it waits for the reply to a message it sent.
//
// A sender that waits for another thread's reply would otherwise spin: on a machine with few
// CPUs that time is better spent on work the sender would have to do later anyway (the walker
// reads listings ahead with it, see listing_prefetch.h). The work belongs to one thread and only
// that thread's waits run it, on the sending side only (never the owner's loop), one step at a
// time, polling the reply between steps, and never from within one of its own steps.
#pragma once

namespace kplat {

class SendWaitWork {
public:
    // Does one small step; false when there is nothing to do now (the caller then spins or
    // sleeps as usual). A step must be short: the reply waits for it.
    virtual bool StepWhileWaiting() = 0;

protected:
    ~SendWaitWork() = default;
};

namespace detail {
inline thread_local SendWaitWork* t_sendWaitWork = nullptr;
inline thread_local bool t_inSendWaitStep = false;
} // namespace detail

// Sets (or with null clears) the calling thread's work.
inline void SetSendWaitWork(SendWaitWork* work) noexcept {
    detail::t_sendWaitWork = work;
}

// Runs one step of the calling thread's work; false when there is none, or when called from
// within a step.
inline bool StepSendWaitWork() {
    SendWaitWork* work = detail::t_sendWaitWork;
    if (work == nullptr || detail::t_inSendWaitStep)
        return false;
    detail::t_inSendWaitStep = true;
    struct Reset {
        ~Reset() { detail::t_inSendWaitStep = false; }
    } reset;
    return work->StepWhileWaiting();
}

} // namespace kplat
