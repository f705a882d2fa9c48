// Manual-reset event objects and the kernel calls that test, set and reset them.
//
// This provides a subset of the original; that is intentional: the program only tests its
// events without waiting, sets them and resets them, so that is all an event does here.
// - WaitForSingleObject only tests: it never blocks, whatever the time-out. Every time-out,
//   INFINITE included, is treated as 0: WAIT_OBJECT_0 when the event is signalled,
//   WAIT_TIMEOUT when not, and the event keeps its state. WAIT_FAILED for a null handle.
// - Every event is manual-reset: it stays signalled until ResetEvent. The constructor's
//   bManualReset is ignored: without waits an auto-reset event would differ only in a test that
//   consumes the signal, which nothing here wants.
// - Events have no names and no security attributes.
// On a worker that was given up on (blocking_call.h) these touch no object: the test answers
// WAIT_OBJECT_0 at once, and setting or resetting does nothing and returns FALSE.
#pragma once

#include "win_types.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace kplat {

// The object behind an event handle. A line of its own: a walk tests its stop event once per
// entry, and nothing written meanwhile may share the line.
struct alignas(64) EventObject {
    explicit EventObject(bool initialState) : state(initialState ? 1u : 0u) {}
    std::atomic<std::uint32_t> state; // 1 signalled, 0 not
};

} // namespace kplat

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);

class CEvent {
public:
    // Initially non-signalled unless bInitiallyOwn; always manual reset (see above). Names and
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
