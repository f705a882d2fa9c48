// Manual-reset event objects and the kernel calls that test, set and reset them.
#pragma once

#include "win_types.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace kplat {

// The object behind an event handle.
struct EventObject {
    explicit EventObject(bool manualReset, bool initialState)
        : manualReset(manualReset), state(initialState ? 1u : 0u) {}
    const bool manualReset;
    std::atomic<std::uint32_t> state; // 1 signalled, 0 not
    std::atomic<std::uint32_t> waiters{0};
};

} // namespace kplat

// Tests or waits for the object. With a time-out of 0 it only tests: WAIT_OBJECT_0 when
// signalled, WAIT_TIMEOUT when not, and a manual-reset event keeps its state.
// On a worker that was given up on (blocking_call.h) these touch no object: the wait answers
// WAIT_OBJECT_0 at once, and setting or resetting does nothing and returns FALSE.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);

class CEvent {
public:
    // Initially non-signalled unless bInitiallyOwn; manual reset when bManualReset. Names and
    // security attributes are not supported and must be null.
    explicit CEvent(BOOL bInitiallyOwn = FALSE, BOOL bManualReset = FALSE,
                    LPCTSTR lpszName = nullptr, void* lpsaAttribute = nullptr);
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    BOOL SetEvent() { return ::SetEvent(m_hObject); }
    BOOL ResetEvent() { return ::ResetEvent(m_hObject); }
    operator HANDLE() const { return m_hObject; }

    HANDLE m_hObject;

private:
    std::unique_ptr<kplat::EventObject> m_object;
};
