// Starting a walk's thread where the address space is too small for the usual stack, and
// where no thread can be started at all: the headless harness kestrow-walk in a child process
// under the limit.
#include "support/hostile_tree.h"
#include "support/temp_tree.h"

#include "folder_walk.h"
#include "sanitizers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct HarnessRun {
    int status = -1; // exit status, or 128 + signal
    std::string out, err;
};

// Runs kestrow-walk DIR in a child; limit runs in the child just before the harness starts.
HarnessRun RunHarness([[maybe_unused]] const std::string& dir,
                      [[maybe_unused]] const std::function<void()>& limit) {
    HarnessRun run;
#ifdef KESTROW_WALK
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return run;
    // The environment may name a copy elsewhere, for a run by a user who cannot reach the
    // build tree.
    const char* named = std::getenv("KESTROW_WALK");
    std::string prog = named && *named ? named : KESTROW_WALK;
    std::string arg = dir;
    char* argv[] = {prog.data(), arg.data(), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        limit();
        execv(argv[0], argv);
        const char msg[] = "cannot run the harness\n";
        (void)!write(2, msg, sizeof msg - 1);
        _exit(126);
    }
    close(out[1]);
    close(err[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0 && poll(fds, 2, 60000) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[512];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
    return run;
}

// A small tree readable by anyone, and what find(1) counts in it.
struct SmallTree {
    TempTree dir;
    std::string expected;
    SmallTree() {
        if (chmod(dir.Path().c_str(), 0755) != 0)
            throw std::runtime_error("cannot open up " + dir.Path());
        for (const char* d : {"a", "a/b", "c"})
            dir.AddFolder(d);
        for (const char* f : {"one", "a/two", "a/b/three", "a/b/four"})
            dir.AddFile(f);
        const FindCounts want = CountWithFind(dir.Path());
        expected = "folders=" + std::to_string(want.dirs) + " files=" + std::to_string(want.others);
    }
};

} // namespace

TEST(ThreadStart, AWalkStartsUnderAnAddressSpaceLimit) {
#ifndef KESTROW_WALK
    GTEST_SKIP() << "the harness kestrow-walk is not built here (no benchmarks)";
#endif
    SmallTree tree;
    // 300,000 KiB cannot hold the usual stack reservation, but a smaller one fits.
    const HarnessRun run = RunHarness(tree.dir.Path(), [] {
        const rlimit limit{300000ul * 1024, 300000ul * 1024};
        setrlimit(RLIMIT_AS, &limit);
    });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind(tree.expected + " ", 0), 0u) << run.out << run.err;
}

// With fewer descriptors free than a walk needs, no walk can ever go on: the harness says so
// instead of printing a walk's totals; with that many, the walk is exact.
TEST(ThreadStart, TheHarnessReportsTooFewDescriptorsForAWalk) {
#ifndef KESTROW_WALK
    GTEST_SKIP() << "the harness kestrow-walk is not built here (no benchmarks)";
#endif
    SmallTree tree;
    for (const int spare : {kplat::kWalkDescriptors - 1, kplat::kWalkDescriptors}) {
        const HarnessRun run = RunHarness(tree.dir.Path(), [spare] {
            // What the child holds: standard input, output and error, and nothing else.
            for (int fd = 3; fd < 1024; ++fd)
                close(fd);
            const rlimit limit{static_cast<rlim_t>(3 + spare), static_cast<rlim_t>(3 + spare)};
            setrlimit(RLIMIT_NOFILE, &limit);
        });
        if (spare < kplat::kWalkDescriptors) {
            EXPECT_EQ(run.status, 1) << run.out << run.err;
            EXPECT_NE(run.err.find("descriptors"), std::string::npos) << run.err;
            EXPECT_EQ(run.out, "");
        } else {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.out.rfind(tree.expected + " ", 0), 0u) << run.out << run.err;
        }
    }
}

// Out of address space, a walk is exact, or it says in one line that it could not go on (or
// could not start) and ends with status 1: no limit makes it abort, and none makes it print a
// short total. Below about 80,000 KiB the harness's libraries no longer load at all.
TEST(ThreadStart, OutOfAddressSpaceAWalkIsExactOrSaysSo) {
#ifndef KESTROW_WALK
    GTEST_SKIP() << "the harness kestrow-walk is not built here (no benchmarks)";
#endif
    if (KPLAT_ASAN || KPLAT_TSAN)
        GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
    TempTree tree;
    ASSERT_EQ(chmod(tree.Path().c_str(), 0755), 0);
    for (int i = 0; i < 3000; ++i)
        tree.AddFile("d" + std::to_string(i % 300) + "/f" + std::to_string(i));
    const FindCounts want = CountWithFind(tree.Path());
    const std::string expected =
        "folders=" + std::to_string(want.dirs) + " files=" + std::to_string(want.others) + " ";
    int exact = 0;
    for (rlim_t kib = 70000; kib <= 130000; kib += 5000) {
        const HarnessRun run = RunHarness(tree.Path(), [kib] {
            const rlimit limit{kib * 1024, kib * 1024};
            setrlimit(RLIMIT_AS, &limit);
        });
        SCOPED_TRACE(std::to_string(kib) + " KiB: status " + std::to_string(run.status) + ", " +
                     run.out + run.err);
        if (run.status == 127 &&
            run.err.find("error while loading shared libraries") != std::string::npos)
            continue; // the dynamic loader could not map the libraries
        if (run.status == 0) {
            EXPECT_EQ(run.out.rfind(expected, 0), 0u);
            ++exact;
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "");
            EXPECT_TRUE(run.err.find("could not go on") != std::string::npos ||
                        run.err.find("could not be started") != std::string::npos);
        }
    }
    EXPECT_GT(exact, 0);
}

TEST(ThreadStart, TheHarnessReportsAWalkWhoseThreadCannotStart) {
#ifndef KESTROW_WALK
    GTEST_SKIP() << "the harness kestrow-walk is not built here (no benchmarks)";
#endif
    SmallTree tree;
    // No process or thread may be created: root is exempt from that limit, so the child
    // becomes an ordinary user first.
    const HarnessRun run = RunHarness(tree.dir.Path(), [] {
        if (geteuid() == 0) {
            setgroups(0, nullptr);
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(125);
        }
        const rlimit none{0, 0};
        setrlimit(RLIMIT_NPROC, &none);
    });
    if (run.status == 126 || run.status == 125)
        GTEST_SKIP() << "the harness cannot be run as an ordinary user here: " << run.err;
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("could not be started"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("folders="), std::string::npos) << run.out;
}
