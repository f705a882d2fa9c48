#include "event.h"

#include "blocking_call.h"
#include "served_fibers.h"
#include "thread_queue.h"

using kplat::EventObject;

namespace {

EventObject* FromHandle(HANDLE h) {
    return static_cast<EventObject*>(h);
}

} // namespace

DWORD WaitForSingleObject(HANDLE hHandle, DWORD /*dwMilliseconds: always a test*/) {
    // A worker given up on stops at its next test without looking at the event, which its
    // dialog may have deleted (see blocking_call.h).
    if (kplat::IsInertWorker())
        return WAIT_OBJECT_0;
    EventObject* ev = FromHandle(hHandle);
    if (!ev)
        return WAIT_FAILED;
    return ev->state.load(std::memory_order_acquire) == 1 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL SetEvent(HANDLE hEvent) {
    if (kplat::IsInertWorker())
        return FALSE;
    EventObject* ev = FromHandle(hEvent);
    if (!ev)
        return FALSE;
    ev->state.store(1, std::memory_order_seq_cst);
    // A worker of this thread that rests to give way to other programs sees the event at once
    // (a Cancel's stop event): its rest ends, and the loop is woken to run it.
    if (kplat::ServedFibers::Current().EndRests())
        if (kplat::ThreadQueue* queue = kplat::ThreadQueue::CurrentIfAny())
            queue->Kick();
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

CEvent::CEvent(BOOL bInitiallyOwn, BOOL /*bManualReset: always manual*/, LPCTSTR, void*)
    : m_object(std::make_unique<EventObject>(bInitiallyOwn != FALSE)) {
    m_hObject = m_object.get();
}

CEvent::~CEvent() = default;
