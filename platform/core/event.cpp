#include "event.h"

#include "blocking_call.h"
#include "futex.h"

#include <chrono>

using kplat::EventObject;

namespace {

EventObject* FromHandle(HANDLE h) {
    return static_cast<EventObject*>(h);
}

} // namespace

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    // A worker given up on stops at its next test without looking at the event, which its
    // dialog may have deleted (see blocking_call.h).
    if (kplat::IsInertWorker())
        return WAIT_OBJECT_0;
    EventObject* ev = FromHandle(hHandle);
    if (!ev)
        return WAIT_FAILED;
    auto tryTake = [ev] {
        if (ev->manualReset)
            return ev->state.load(std::memory_order_acquire) == 1;
        std::uint32_t expected = 1;
        return ev->state.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
    };
    if (tryTake())
        return WAIT_OBJECT_0;
    if (dwMilliseconds == 0)
        return WAIT_TIMEOUT;
    using clock = std::chrono::steady_clock;
    const bool forever = dwMilliseconds == INFINITE;
    const auto deadline = clock::now() + std::chrono::milliseconds(dwMilliseconds);
    for (;;) {
        ev->waiters.fetch_add(1, std::memory_order_seq_cst);
        if (tryTake()) {
            ev->waiters.fetch_sub(1);
            return WAIT_OBJECT_0;
        }
        const auto left = deadline - clock::now();
        if (!forever && left <= clock::duration::zero()) {
            ev->waiters.fetch_sub(1);
            return WAIT_TIMEOUT;
        }
        kplat::FutexWait(ev->state, 0,
                         forever ? std::chrono::nanoseconds::max()
                                 : std::chrono::duration_cast<std::chrono::nanoseconds>(left));
        ev->waiters.fetch_sub(1);
        if (tryTake())
            return WAIT_OBJECT_0;
    }
}

BOOL SetEvent(HANDLE hEvent) {
    if (kplat::IsInertWorker())
        return FALSE;
    EventObject* ev = FromHandle(hEvent);
    if (!ev)
        return FALSE;
    ev->state.store(1, std::memory_order_seq_cst);
    if (ev->waiters.load(std::memory_order_seq_cst) != 0)
        kplat::FutexWakeAll(ev->state);
    return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
    if (kplat::IsInertWorker())
        return FALSE;
    EventObject* ev = FromHandle(hEvent);
    if (!ev)
        return FALSE;
    ev->state.store(0, std::memory_order_seq_cst);
    return TRUE;
}

CEvent::CEvent(BOOL bInitiallyOwn, BOOL bManualReset, LPCTSTR, void*)
    : m_object(std::make_unique<EventObject>(bManualReset != FALSE, bInitiallyOwn != FALSE)) {
    m_hObject = m_object.get();
}

CEvent::~CEvent() = default;
