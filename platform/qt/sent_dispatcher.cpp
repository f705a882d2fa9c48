#include "sent_dispatcher.h"

#include "pump.h"
#include "served_fibers.h"
#include "thread_queue.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <chrono>

namespace kplat::qt {

namespace {

const QEvent::Type kDispatchEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

SentDispatcher::SentDispatcher(std::function<void()> afterBurst)
    : m_queue(ThreadQueue::Current()), m_afterBurst(std::move(afterBurst)) {
    m_queue.SetViewWaker([this] { Wake(); });
    m_restTimer.setSingleShot(true);
    m_restTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_restTimer, &QTimer::timeout, [this] { Wake(); });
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
    // One burst of the slice budget; with work left (the burst ran out, or tasks were posted
    // meanwhile) it wakes us again, so we come back after the loop has served its own events
    // once. A send arriving after the burst wakes us by itself.
    PumpBurst();
    // A worker that rests to give way to other programs runs again when its rest ends.
    if (const auto rest = ServedFibers::Current().NextRestEnd();
        rest != std::chrono::steady_clock::time_point{}) {
        const auto ms =
            std::chrono::ceil<std::chrono::milliseconds>(rest - std::chrono::steady_clock::now());
        m_restTimer.start(
            static_cast<int>(std::max<std::chrono::milliseconds::rep>(ms.count(), 0)));
    }
    if (m_afterBurst)
        m_afterBurst();
}

} // namespace kplat::qt
