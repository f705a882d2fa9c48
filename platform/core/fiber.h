// A fiber: a function that runs on a stack of its own and hands control back and forth with
// whoever resumes it, without the kernel. A cooperative worker (cooperative_worker.h) is one.
//
// Resume() switches from the calling thread into the fiber; the fiber runs until it calls
// Suspend() or its function returns, and Resume() then returns. A suspended fiber may be
// resumed again later, also from another thread (never from two at once). The sanitizers are
// told of every switch, so that their view of the stacks stays right.
#pragma once

#include "sanitizers.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <ucontext.h>

namespace kplat {

class Fiber {
public:
    // A fiber that will run body (which must not throw) on a stack of stackSize bytes,
    // reserved (only the pages it touches are committed); null when the stack cannot be had.
    static std::unique_ptr<Fiber> Make(std::function<void()> body, std::size_t stackSize);
    // Only once the body has returned, or before it ever ran.
    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    // The calling thread switches into the fiber, until it suspends or ends.
    void Resume();
    // Inside the fiber: back to the thread that resumed it.
    void Suspend();
    bool Finished() const { return m_finished; }

private:
    Fiber() = default;
    static void Entry(unsigned lo, unsigned hi);
    void SwitchOut(bool ending);

    std::function<void()> m_body;
    void* m_mapping = nullptr;
    std::size_t m_mappingSize = 0;
    void* m_stack = nullptr; // the usable part, above the guard page
    std::size_t m_stackSize = 0;
    ucontext_t m_self{};
    ucontext_t m_caller{};
    bool m_finished = false;
#if KPLAT_ASAN
    // The fiber's fake stack while it is switched out, and the stack it was resumed from.
    void* m_fakeStack = nullptr;
    const void* m_callerStack = nullptr;
    std::size_t m_callerStackSize = 0;
#endif
#if KPLAT_TSAN
    // The sanitizer's own record of this fiber, and of the one that resumed it.
    void* m_tsanFiber = nullptr;
    void* m_tsanCaller = nullptr;
#endif
};

} // namespace kplat
