// kestrow-stuck-fs MOUNTPOINT: a tiny FUSE file system whose folders dead1, dead2 and dead3
// never answer a listing until told to, as a dropped network mount does. Built for the tests.
//
//   /nest/afile    a file
//   /nest/dead1/   a folder whose listing blocks
//   /dead2/, /dead3/
//
// Once mounted it prints "ready" on standard output; each listing that starts to block prints
// "blocked deadN". A line "release deadN" on standard input lets that folder's listings answer
// (with one file, "late"), now and from then on. At the end of standard input (the test is done,
// or it died) every listing is released, the mount is detached and the program ends, so no
// mount is ever left behind; so it does when the thread that started it ends. Exit status 77
// when it cannot mount.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <array>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

std::mutex g_mutex;
std::condition_variable g_released;
std::array<bool, 4> g_open{}; // g_open[n]: deadN answers
std::string g_mountpoint;

// 0 for a path that is no dead folder, else its number.
int DeadNumber(const char* path) {
    static const char* const kDead[] = {nullptr, "/nest/dead1", "/dead2", "/dead3"};
    for (int n = 1; n <= 3; ++n)
        if (std::strcmp(path, kDead[n]) == 0)
            return n;
    return 0;
}

bool IsFolder(const std::string& p) {
    return p == "/" || p == "/nest" || DeadNumber(p.c_str()) != 0;
}

bool IsFile(const std::string& p) {
    if (p == "/nest/afile")
        return true;
    const std::size_t slash = p.rfind('/');
    return slash != std::string::npos && p.substr(slash) == "/late" &&
           DeadNumber(p.substr(0, slash).c_str()) != 0;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    if (IsFolder(path)) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
    } else if (IsFile(path)) {
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
    } else {
        return -ENOENT;
    }
    return 0;
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
    const std::string p = path;
    const auto add = [&](const char* name, mode_t mode) {
        struct stat st {};
        st.st_mode = mode;
        fill(buf, name, &st, 0, static_cast<fuse_fill_dir_flags>(0));
    };
    if (const int n = DeadNumber(path)) {
        std::unique_lock lock(g_mutex);
        if (!g_open[n]) {
            std::printf("blocked dead%d\n", n);
            std::fflush(stdout);
            g_released.wait(lock, [n] { return g_open[n]; });
        }
        lock.unlock();
        add(".", S_IFDIR);
        add("..", S_IFDIR);
        add("late", S_IFREG);
        return 0;
    }
    if (!IsFolder(p))
        return -ENOTDIR;
    add(".", S_IFDIR);
    add("..", S_IFDIR);
    if (p == "/") {
        add("nest", S_IFDIR);
        add("dead2", S_IFDIR);
        add("dead3", S_IFDIR);
    } else {
        add("afile", S_IFREG);
        add("dead1", S_IFDIR);
    }
    return 0;
}

void* Init(fuse_conn_info*, fuse_config* cfg) {
    // Nothing cached: every listing is asked for.
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    return nullptr;
}

void Detach() {
    if (geteuid() == 0) {
        umount2(g_mountpoint.c_str(), MNT_DETACH);
        return;
    }
    char prog[] = "fusermount3";
    char u[] = "-u", z[] = "-z", q[] = "-q", end[] = "--";
    char* argv[] = {prog, u, z, q, end, g_mountpoint.data(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, prog, nullptr, nullptr, argv, environ) == 0) {
        int status;
        waitpid(pid, &status, 0);
    }
}

// Follows the commands on standard input; at its end releases everything and ends the process.
void Commands() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("release dead", 0) == 0 && line.size() == 13) {
            const int n = line[12] - '0';
            if (n >= 1 && n <= 3) {
                std::lock_guard lock(g_mutex);
                g_open[static_cast<std::size_t>(n)] = true;
            }
            g_released.notify_all();
        }
    }
    {
        std::lock_guard lock(g_mutex);
        g_open.fill(true);
    }
    g_released.notify_all();
    Detach();
    // Closing the device (at the end of the process) ends every request still open.
    std::fflush(stdout);
    _exit(0);
}

// The test that started this program died without a word: its threads blocked here cannot end
// until their requests do, and it cannot end until they have, so nothing else would end them.
// Ending the process ends every request (the device closes); the mount is detached first where
// that needs no helper program.
void ParentGone(int) {
    if (geteuid() == 0)
        umount2(g_mountpoint.c_str(), MNT_DETACH);
    _exit(0);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestrow-stuck-fs MOUNTPOINT\n");
        return 2;
    }
    g_mountpoint = argv[1];
    const pid_t parent = getppid();
    std::signal(SIGHUP, ParentGone);
    prctl(PR_SET_PDEATHSIG, SIGHUP);
    if (getppid() != parent)
        ParentGone(SIGHUP);
    fuse_operations ops{};
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.init = Init;
    char name[] = "kestrow-stuck-fs";
    char* fargv[] = {name, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, fargv);
    fuse* fs = fuse_new(&args, &ops, sizeof ops, nullptr);
    if (!fs || fuse_mount(fs, argv[1]) != 0) {
        std::fprintf(stderr, "kestrow-stuck-fs: cannot mount a FUSE file system on %s\n", argv[1]);
        return 77;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::thread(Commands).detach();
    fuse_loop_mt(fs, 0);
    // The loop ends only when the mount is gone from outside.
    fuse_destroy(fs);
    return 0;
}
