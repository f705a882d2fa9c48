/*
 * Runs a callable on a pthread with a reduced stack. m_joinable is true just while this object has
 * a thread to join or detach, and it is cleared by an exchange before either happens or when
 * ownership moves, so no thread is joined twice.
 */
#include "small_thread.h"

#include <new>
#include <utility>

namespace kplat {

namespace {

void* Entry(void* arg) {
    const std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
    (*fn)();
    return nullptr;
}

} // namespace

SmallThread::SmallThread(SmallThread&& other) noexcept
    : m_thread(other.m_thread), m_joinable(std::exchange(other.m_joinable, false)) {}

SmallThread& SmallThread::operator=(SmallThread&& other) noexcept {
    if (this != &other) {
        Join();
        m_thread = other.m_thread;
        m_joinable = std::exchange(other.m_joinable, false);
    }
    return *this;
}

bool SmallThread::Start(std::function<void()> fn) noexcept {
    Join();
    // On the heap because Start may return before the new thread reads it: Entry frees it after
    // the call, or Start does when no thread was created.
    auto* arg = new (std::nothrow) std::function<void()>(std::move(fn));
    if (!arg)
        return false;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kSmallStack);
    const int rc = pthread_create(&m_thread, &attr, &Entry, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete arg;
        return false;
    }
    m_joinable = true;
    return true;
}

void SmallThread::Join() {
    if (std::exchange(m_joinable, false))
        pthread_join(m_thread, nullptr);
}

void SmallThread::Detach() {
    if (std::exchange(m_joinable, false))
        pthread_detach(m_thread);
}

} // namespace kplat
