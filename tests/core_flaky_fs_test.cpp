// The fault-injecting mirror the retry tests stand on: each chosen operation fails at its first
// attempt with the chosen error, which the kernel hands to the caller's system call as it is,
// and the next attempt succeeds. Should a kernel ever absorb such errors, this test says so
// rather than leaving the tests built on it passing for nothing.
#include "support/flaky_mount.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The errors each attempt of call gives, up to its first success (0 for the success).
template <class Call> std::vector<int> Attempts(Call call) {
    std::vector<int> errors;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (call() >= 0) {
            errors.push_back(0);
            break;
        }
        errors.push_back(errno);
    }
    return errors;
}

TEST(FlakyFs, FirstAttemptsFailWithTheChosenErrorAndTheNextSucceed) {
    TempTree tree;
    tree.AddFile("file");
    for (int i = 0; i < 40; ++i)
        tree.AddFile("folder/entry " + std::to_string(i));
    for (const int error : {EINTR, ENOMEM}) {
        SCOPED_TRACE(error);
        FlakyMount fs(tree.Path(),
                      {"--fail", "all", "--errno", std::to_string(error), "--no-types"});
        if (!fs.Ok())
            GTEST_SKIP() << fs.Why();
        const int mount = ::open(fs.Path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(mount, 0);
        struct stat st {};
        const std::vector<int> once = {error, 0};
        const std::vector<int> twice = {error, error, 0};

        EXPECT_EQ(Attempts([&] { return ::fstatat(mount, "file", &st, AT_SYMLINK_NOFOLLOW); }),
                  once);
        // Opening the file meets its open; its lookup failed above.
        int fd = -1;
        EXPECT_EQ(Attempts([&] { return fd = ::openat(mount, "file", O_RDONLY | O_CLOEXEC); }),
                  once);
        ::close(fd);
        // A folder fails its lookup, then its opening.
        EXPECT_EQ(Attempts([&] {
                      return fd = ::openat(mount, "folder", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                  }),
                  twice);
        ASSERT_GE(fd, 0);
        // A listing read in parts fails its first part and its second, and gives no types.
        char buffer[1024];
        std::vector<std::vector<int>> parts;
        int entries = 0, typed = 0;
        for (long n = 1; n > 0 && parts.size() < 20;) {
            parts.push_back(
                Attempts([&] { return n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer); }));
            for (long at = 0; at < n;) {
                const auto* d = reinterpret_cast<const dirent64*>(buffer + at);
                ++entries;
                typed += d->d_type != DT_UNKNOWN;
                at += d->d_reclen;
            }
        }
        ::close(fd);
        ASSERT_GE(parts.size(), 3u);
        EXPECT_EQ(parts[0], once);
        EXPECT_EQ(parts[1], once);
        for (std::size_t i = 2; i < parts.size(); ++i)
            EXPECT_EQ(parts[i], std::vector<int>{0}) << "part " << i;
        EXPECT_EQ(entries, 42); // with "." and ".."
        EXPECT_EQ(typed, 0);
        ::close(mount);

        EXPECT_EQ(fs.Injected("getattr"), 2);
        EXPECT_EQ(fs.Injected("open"), 1);
        EXPECT_EQ(fs.Injected("opendir"), 1);
        EXPECT_EQ(fs.Injected("readdir"), 1);
        EXPECT_EQ(fs.Injected("readdir-later"), 1);
    }
}

} // namespace
