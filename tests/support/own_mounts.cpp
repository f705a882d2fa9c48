/*
 * Moves the calling process into a private mount namespace, falling back to a user namespace when
 * privilege is lacking, and ties bind mounts made there to a scope. Failures come back as text or
 * a flag, not as exceptions.
 */
#include "support/own_mounts.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

bool WriteProcFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The kernel takes an id map in a single write, so a short write counts as failure and is not
    // continued.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

} // namespace

std::string EnterOwnMountNamespace() {
    // Read before unshare: inside a new user namespace the ids show as the overflow id until the
    // maps are written.
    const std::string uid = std::to_string(::geteuid()), gid = std::to_string(::getegid());
    if (::unshare(CLONE_NEWNS) != 0) {
        if (errno != EPERM)
            return std::string("no mount namespace of its own: ") + std::strerror(errno);
        // Not privileged here: a user namespace of its own holds the right to mount.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return errno == EINVAL
                       ? "mounting needs root or a user namespace of one's own, which the kernel "
                         "gives only to a process of one thread, and this one has another (a "
                         "sanitizer's runtime starts one)"
                       : std::string("mounting needs root or a user namespace of one's own, "
                                     "and the kernel refuses one: ") +
                             std::strerror(errno);
        // An unprivileged process may write gid_map only after setgroups is denied. Uid 1000 gives
        // "1000 1000 1": one id, mapped to itself.
        if (!WriteProcFile("/proc/self/setgroups", "deny") ||
            !WriteProcFile("/proc/self/uid_map", uid + " " + uid + " 1") ||
            !WriteProcFile("/proc/self/gid_map", gid + " " + gid + " 1"))
            return std::string("cannot map the ids into the user namespace: ") +
                   std::strerror(errno);
    }
    // A new namespace copies shared propagation too, so without this root's later mounts could
    // show outside.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make the mounts private: ") + std::strerror(errno);
    return "";
}

std::string EnterOwnMountNamespaceOrSkip() {
    const std::string why = EnterOwnMountNamespace();
    return why.empty() ? why : "skip: " + why;
}

ScopedBind::ScopedBind(const std::string& source, const std::string& where) : target(where) {
    mounted = ::mount(source.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

ScopedBind::~ScopedBind() {
    // A failed bind leaves nothing to detach; MNT_DETACH works even while the mount is busy.
    if (mounted)
        ::umount2(target.c_str(), MNT_DETACH);
}
