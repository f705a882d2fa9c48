/*
 * Asks the kernel, through openat2 and fstatfs, what a walk may rely on. A call that fails counts
 * as a no, so callers get a plain yes or no without the error.
 */
#include "fs_probes.h"

#include <atomic>

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace kplat {

namespace {
std::atomic<bool> g_refusedForTests{false};
} // namespace

int OpenAt2(int dirfd, const char* name, int flags, std::uint64_t resolve) {
    // Zeroed because openat2 refuses a nonzero mode unless flags create a file.
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = resolve;
    return static_cast<int>(::syscall(SYS_openat2, dirfd, name, &how, sizeof how));
}

std::uint64_t NoLinksResolve() {
    return RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
}

std::uint64_t WithinMountResolve() {
    return RESOLVE_NO_XDEV;
}

bool IsTreeFileSystem(int fd) {
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC: // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
        return true;
    default:
        return false;
    }
}

bool OpenByPathWorks() {
    // The probe runs once, at the first call, and its answer holds for the life of the process.
    static const bool works = [] {
        const int fd = OpenAt2(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC, NoLinksResolve());
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }();
    // The test switch stays outside the cached answer, so it still takes effect after the probe
    // has run.
    return works && !g_refusedForTests.load(std::memory_order_relaxed);
}

void RefuseOpenByPathForTests(bool refuse) {
    g_refusedForTests.store(refuse, std::memory_order_relaxed);
}

} // namespace kplat
