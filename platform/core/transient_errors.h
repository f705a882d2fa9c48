// Failures of the calls that read the file system that go away by themselves: a signal that
// interrupted the call (EINTR), a momentary shortage of memory or of a kernel resource (ENOMEM,
// EAGAIN). They cost nothing of a walk: the call is made again, a bounded number of times. A
// persistent failure (EACCES, EIO, ENOENT, ...) is the caller's to handle as it always was, and
// running out of descriptors (EMFILE, ENFILE) has its own handling (folder_chain.h).
#pragma once

#include <cerrno>
#include <chrono>
#include <thread>

namespace kplat {

// Calls in all at most, and the pause before the n-th call again (none after an interruption):
// with the growing pause, well under a tenth of a second in all before a failure counts.
inline constexpr int kTransientTries = 8;

inline bool IsTransientError(int error) {
    return error == EINTR || error == EAGAIN || error == ENOMEM;
}

// Calls call (a system call wrapper giving -1 and errno on failure) until it succeeds, fails in
// a way that is not transient, or has been called kTransientTries times; returns its last result
// with errno as that call left it.
template <class Call> auto RetryTransient(Call call) {
    for (int tries = 1;; ++tries) {
        const auto result = call();
        if (result >= 0 || !IsTransientError(errno) || tries == kTransientTries)
            return result;
        if (errno != EINTR) {
            const int error = errno;
            std::this_thread::sleep_for(std::chrono::microseconds(250L << tries));
            errno = error;
        }
    }
}

} // namespace kplat
