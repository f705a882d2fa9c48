/*
 * Gives a function its own mmap'd stack and ucontext, so that it can be paused in mid-call and
 * continued later. Make prepares the context, the first Resume enters Entry, which runs the body,
 * and each Suspend goes back to the latest resumer. Every Resume saves its caller afresh in
 * m_caller, so a fiber may be left by one thread and continued by another. In sanitizer builds
 * each switch is announced just before it is made.
 */
#include "fiber.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#if KPLAT_ASAN
#include <sanitizer/common_interface_defs.h>
#endif
#if KPLAT_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace kplat {

namespace {} // namespace

std::unique_ptr<Fiber> Fiber::Make(std::function<void()> body, std::size_t stackSize) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 100000 becomes 25 pages, 102400 bytes.
    stackSize = (stackSize + page - 1) / page * page;
    const std::size_t mappingSize = stackSize + page; // one guard page below the stack
    void* p = ::mmap(nullptr, mappingSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    ::mprotect(p, page, PROT_NONE);
    std::unique_ptr<Fiber> f(new Fiber); // the constructor is private to Make
    f->m_body = std::move(body);
    f->m_mapping = p;
    f->m_mappingSize = mappingSize;
    f->m_stack = static_cast<char*>(p) + page;
    f->m_stackSize = stackSize;
    ::getcontext(&f->m_self);
    f->m_self.uc_stack.ss_sp = f->m_stack;
    f->m_self.uc_stack.ss_size = f->m_stackSize;
    // With no successor context, a return from Entry would end the thread, so Entry leaves through
    // SwitchOut(true) instead.
    f->m_self.uc_link = nullptr;
    // makecontext passes int arguments, so the pointer travels as two 32-bit halves that Entry
    // joins again. The Fiber must therefore stay at this address.
    const auto self = reinterpret_cast<std::uintptr_t>(f.get());
    ::makecontext(&f->m_self, reinterpret_cast<void (*)()>(&Fiber::Entry), 2,
                  static_cast<unsigned>(self), static_cast<unsigned>(self >> 32));
#if KPLAT_TSAN
    f->m_tsanFiber = __tsan_create_fiber(0);
#endif
    return f;
}

Fiber::~Fiber() {
#if KPLAT_TSAN
    if (m_tsanFiber)
        __tsan_destroy_fiber(m_tsanFiber);
#endif
    if (m_mapping)
        ::munmap(m_mapping, m_mappingSize);
}

void Fiber::Resume() {
#if KPLAT_ASAN
    void* fake = nullptr;
    __sanitizer_start_switch_fiber(&fake, m_stack, m_stackSize);
#endif
#if KPLAT_TSAN
    m_tsanCaller = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(m_tsanFiber, 0);
#endif
    ::swapcontext(&m_caller, &m_self);
#if KPLAT_ASAN
    __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
}

void Fiber::SwitchOut(bool ending) {
#if KPLAT_ASAN
    // An ending fiber passes no place for its fake stack: the sanitizer frees it.
    __sanitizer_start_switch_fiber(ending ? nullptr : &m_fakeStack, m_callerStack,
                                   m_callerStackSize);
#endif
#if KPLAT_TSAN
    __tsan_switch_to_fiber(m_tsanCaller, 0);
#endif
    if (ending) {
        ::setcontext(&m_caller);
        return; // not reached
    }
    ::swapcontext(&m_self, &m_caller);
#if KPLAT_ASAN
    // Resumed, perhaps by another thread: its stack is the one to go back to next time.
    __sanitizer_finish_switch_fiber(m_fakeStack, &m_callerStack, &m_callerStackSize);
#endif
}

void Fiber::Suspend() {
    SwitchOut(false);
}

void Fiber::Entry(unsigned lo, unsigned hi) {
    auto* self = reinterpret_cast<Fiber*>(static_cast<std::uintptr_t>(lo) |
                                          (static_cast<std::uintptr_t>(hi) << 32));
#if KPLAT_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &self->m_callerStack, &self->m_callerStackSize);
#endif
    self->m_body();
    // Set before the last switch, since nothing on this stack runs after it and the resumer may
    // ask Finished() at once.
    self->m_finished = true;
    self->SwitchOut(true);
}

} // namespace kplat
