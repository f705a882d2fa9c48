#include "sent_dispatcher.h"

#include "thread_queue.h"

#include <QCoreApplication>
#include <QEvent>

#include <chrono>

namespace kplat::qt {

namespace {

const QEvent::Type kDispatchEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Long enough to handle notices in bulk, short enough that the loop gets its turn within 10 ms.
constexpr std::chrono::milliseconds kBurst{8};

} // namespace

SentDispatcher::SentDispatcher(std::function<void()> afterBurst)
    : m_queue(ThreadQueue::Current()), m_afterBurst(std::move(afterBurst)) {
    m_queue.SetViewWaker([this] { Wake(); });
}

SentDispatcher::~SentDispatcher() {
    // After this returns no sender can call the waker any more.
    m_queue.SetViewWaker(nullptr);
}

void SentDispatcher::Wake() {
    // Low priority: a repaint the widgets asked for (also a low-priority posted event) is
    // delivered before the next burst, not starved by it.
    if (!m_posted.exchange(true, std::memory_order_acq_rel))
        QCoreApplication::postEvent(this, new QEvent(kDispatchEvent), // Qt takes the event
                                    Qt::LowEventPriority);
}

void SentDispatcher::customEvent(QEvent* event) {
    if (event->type() != kDispatchEvent)
        return;
    m_posted.store(false, std::memory_order_release);
    m_queue.ViewWakeHandled();
    m_queue.DispatchSent(kBurst);
    m_queue.RunPosted();
    if (m_afterBurst)
        m_afterBurst();
    // More to do (the burst ran out, or tasks were posted meanwhile): come back after the loop
    // has served its own events once. A send arriving after the burst wakes us by itself.
    if (m_queue.HasWork())
        Wake();
}

} // namespace kplat::qt
