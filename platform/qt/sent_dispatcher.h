// Serves the thread's queue from inside whatever Qt event loop runs: the core's waker posts one
// event here, and each event runs one burst of the pump (pump.h) before it hands the loop back
// for painting, input and timers.
#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>

namespace kplat {
class ThreadQueue;
}

namespace kplat::qt {

class SentDispatcher final : public QObject {
public:
    // afterBurst runs after each burst (the view checks whether a modal run has ended).
    explicit SentDispatcher(std::function<void()> afterBurst);
    ~SentDispatcher() override;
    SentDispatcher(const SentDispatcher&) = delete;
    SentDispatcher& operator=(const SentDispatcher&) = delete;

    // Any thread: asks for a burst; coalesced while one is already on its way.
    void Wake();

protected:
    void customEvent(QEvent* event) override;

private:
    ThreadQueue& m_queue;
    std::function<void()> m_afterBurst;
    std::atomic<bool> m_posted{false};
    QTimer m_restTimer; // the end of a worker's rest (low_priority.h)
};

} // namespace kplat::qt
