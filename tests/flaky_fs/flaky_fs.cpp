// kestrow-flaky-fs SOURCE MOUNTPOINT [options]: a FUSE file system that mirrors the folder
// SOURCE read-only and makes the first attempt of chosen operations on each path fail with a
// transient error, as a file system under memory pressure or interrupted by signals does. Built
// for the tests, to show that a reader retries such errors instead of losing what it reads.
//
//   --fail OPS    the operations that fail, a comma-separated list of
//                   getattr        every lookup of a name and every read of its attributes
//                                  (what open, stat and a path walk through the name ask for)
//                   opendir        opening a folder
//                   open           opening a file
//                   readdir        the first part of a folder's listing (offset 0)
//                   readdir-later  a later part of a listing (offset > 0): a listing cut in the
//                                  middle where the caller reads it in more than one part (more
//                                  entries than the caller's buffer holds), at its end otherwise
//                   all            all of them
//                 (default: none, a plain mirror)
//   --errno E     the error: EINTR (default), EAGAIN, ENOMEM, EMFILE, ENFILE, EIO, EACCES,
//                 ENOENT, EPERM, ESTALE, or a number
//   --times N     how many attempts of each operation on each path fail before one succeeds
//                 (default 1: the second attempt succeeds)
//   --no-types    listings give no entry types (every entry DT_UNKNOWN), as a file system
//                 without d_type does, so readers must ask for each entry's attributes
//
// Nothing is cached by the kernel (every lookup, attribute read and listing comes here), and
// listings are read plainly (no readdirplus), so each of a caller's calls meets its operation.
// Once mounted it prints "ready" on standard output, and for every failure it injects a line
// "injected OP ERRNO PATH" (bytes of PATH outside printable ASCII, and "\", written \xHH),
// printed before the failure is returned. A line "sync" on standard input is answered with
// "synced" once every report before it is out. At the end of standard input the mount is
// detached and the program ends, so no mount is left behind when the test that started it
// dies. Exit status 2 for a bad command line, 77 when it
// cannot mount.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <dirent.h>
#include <fcntl.h>
#include <vector>

extern char** environ;

namespace {

enum Operation { kGetattr, kOpendir, kOpen, kReaddir, kReaddirLater, kOperations };
constexpr const char* kOperationNames[kOperations] = {"getattr", "opendir", "open", "readdir",
                                                      "readdir-later"};

struct ErrorName {
    const char* name;
    int value;
};
constexpr ErrorName kErrors[] = {
    {"EINTR", EINTR},   {"EAGAIN", EAGAIN}, {"ENOMEM", ENOMEM}, {"EMFILE", EMFILE},
    {"ENFILE", ENFILE}, {"EIO", EIO},       {"EACCES", EACCES}, {"ENOENT", ENOENT},
    {"EPERM", EPERM},   {"ESTALE", ESTALE},
};

struct Settings {
    bool fail[kOperations] = {};
    int error = EINTR;
    long times = 1;
    bool noTypes = false;
};

Settings g_settings;
int g_source = -1; // the mirrored folder
std::string g_mountpoint;
std::mutex g_mutex;
std::map<std::string, long> g_attempts; // operation and path -> attempts so far

const char* ErrorText(int error) {
    for (const ErrorName& e : kErrors)
        if (e.value == error)
            return e.name;
    return "E?";
}

std::string Escaped(std::string_view bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// Whether this attempt of operation on path is one to fail (and reports it).
bool Inject(Operation operation, const char* path) {
    if (!g_settings.fail[operation])
        return false;
    const std::lock_guard lock(g_mutex);
    const std::string key = std::string(kOperationNames[operation]) + '\0' + path;
    if (++g_attempts[key] > g_settings.times)
        return false;
    std::printf("injected %s %s %s\n", kOperationNames[operation], ErrorText(g_settings.error),
                Escaped(path).c_str());
    std::fflush(stdout);
    return true;
}

// The path in the source folder, relative to it.
const char* Source(const char* path) {
    return path[1] == '\0' ? "." : path + 1;
}

struct Listing {
    struct Entry {
        std::string name;
        unsigned char type;
    };
    std::vector<Entry> entries;
};

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
    if (Inject(kGetattr, path))
        return -g_settings.error;
    return ::fstatat(g_source, Source(path), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

int ReadLink(const char* path, char* buffer, size_t size) {
    if (size == 0)
        return -EINVAL;
    const ssize_t n = ::readlinkat(g_source, Source(path), buffer, size - 1);
    if (n < 0)
        return -errno;
    buffer[n] = '\0';
    return 0;
}

int OpenDir(const char* path, fuse_file_info* fi) {
    if (Inject(kOpendir, path))
        return -g_settings.error;
    const int fd = ::openat(g_source, Source(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return -error;
    }
    // The listing is taken whole here, so that a listing read in parts is one listing.
    auto* listing = new Listing;
    while (const dirent* d = ::readdir(dir))
        listing->entries.push_back({d->d_name, d->d_type});
    ::closedir(dir);
    fi->fh = reinterpret_cast<uint64_t>(listing);
    return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, fuse_file_info* fi,
            fuse_readdir_flags) {
    if (Inject(offset == 0 ? kReaddir : kReaddirLater, path))
        return -g_settings.error;
    const auto* listing = reinterpret_cast<const Listing*>(fi->fh);
    // Offsets of our own (the index of the next entry) make the kernel ask for the listing in
    // parts, each part a call here.
    for (auto i = static_cast<std::size_t>(offset); i < listing->entries.size(); ++i) {
        const Listing::Entry& entry = listing->entries[i];
        struct stat st {};
        st.st_mode = g_settings.noTypes ? 0 : DTTOIF(entry.type);
        if (fill(buffer, entry.name.c_str(), &st, static_cast<off_t>(i + 1),
                 static_cast<fuse_fill_dir_flags>(0)) != 0)
            break;
    }
    return 0;
}

int ReleaseDir(const char*, fuse_file_info* fi) {
    delete reinterpret_cast<Listing*>(fi->fh);
    return 0;
}

int Open(const char* path, fuse_file_info* fi) {
    if ((fi->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    if (Inject(kOpen, path))
        return -g_settings.error;
    const int fd = ::openat(g_source, Source(path), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    const ssize_t n = ::pread(static_cast<int>(fi->fh), buffer, size, offset);
    return n >= 0 ? static_cast<int>(n) : -errno;
}

int Release(const char*, fuse_file_info* fi) {
    ::close(static_cast<int>(fi->fh));
    return 0;
}

void* Init(fuse_conn_info* conn, fuse_config* cfg) {
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    conn->want &= ~FUSE_CAP_READDIRPLUS;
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

// Answers "sync" on standard input; at its end detaches the mount and ends the process.
void Commands() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "sync") {
            const std::lock_guard lock(g_mutex);
            std::printf("synced\n");
            std::fflush(stdout);
        }
    }
    Detach();
    std::fflush(stdout);
    _exit(0);
}

[[noreturn]] void Usage(const char* problem) {
    std::fprintf(stderr,
                 "kestrow-flaky-fs: %s\n"
                 "usage: kestrow-flaky-fs SOURCE MOUNTPOINT [--fail OPS] [--errno E] "
                 "[--times N] [--no-types]\n"
                 "  OPS: comma-separated getattr, opendir, open, readdir, readdir-later, all\n",
                 problem);
    std::exit(2);
}

bool ParseOperations(std::string_view list, Settings& settings) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view name = list.substr(0, comma);
        bool known = false;
        for (int op = 0; op < kOperations; ++op)
            if (name == kOperationNames[op] || name == "all") {
                settings.fail[op] = true;
                known = true;
            }
        if (!known)
            return false;
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return true;
}

bool ParseError(const std::string& text, int& error) {
    for (const ErrorName& e : kErrors)
        if (text == e.name) {
            error = e.value;
            return true;
        }
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value <= 0 || value >= 512) // what FUSE passes on
        return false;
    error = static_cast<int>(value);
    return true;
}

Settings ParseOptions(int argc, char** argv) {
    Settings settings;
    for (int i = 3; i < argc; ++i) {
        std::string option = argv[i];
        std::string value;
        const bool takesValue = option != "--no-types";
        if (const std::size_t eq = option.find('='); eq != std::string::npos) {
            value = option.substr(eq + 1);
            option.resize(eq);
        } else if (takesValue) {
            if (i + 1 >= argc)
                Usage(("missing value for " + option).c_str());
            value = argv[++i];
        }
        if (option == "--fail") {
            if (!ParseOperations(value, settings))
                Usage(("unknown operation in --fail " + value).c_str());
        } else if (option == "--errno") {
            if (!ParseError(value, settings.error))
                Usage(("unknown error " + value).c_str());
        } else if (option == "--times") {
            char* end = nullptr;
            settings.times = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || settings.times < 0)
                Usage(("bad count " + value).c_str());
        } else if (option == "--no-types") {
            settings.noTypes = true;
        } else {
            Usage(("unknown option " + option).c_str());
        }
    }
    return settings;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        Usage("SOURCE and MOUNTPOINT are needed");
    g_settings = ParseOptions(argc, argv);
    g_source = ::open(argv[1], O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (g_source < 0) {
        std::fprintf(stderr, "kestrow-flaky-fs: cannot open %s: %s\n", argv[1],
                     std::strerror(errno));
        return 2;
    }
    g_mountpoint = argv[2];
    fuse_operations ops{};
    ops.getattr = GetAttr;
    ops.readlink = ReadLink;
    ops.opendir = OpenDir;
    ops.readdir = ReadDir;
    ops.releasedir = ReleaseDir;
    ops.open = Open;
    ops.read = Read;
    ops.release = Release;
    ops.init = Init;
    char name[] = "kestrow-flaky-fs";
    char o[] = "-o";
    char options[] = "ro,fsname=kestrow-flaky-fs";
    char* fargv[] = {name, o, options, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, fargv);
    fuse* fs = fuse_new(&args, &ops, sizeof ops, nullptr);
    if (!fs || fuse_mount(fs, g_mountpoint.c_str()) != 0) {
        std::fprintf(stderr, "kestrow-flaky-fs: cannot mount a FUSE file system on %s\n",
                     g_mountpoint.c_str());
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
