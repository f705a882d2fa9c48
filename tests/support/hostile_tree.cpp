/*
 * Builds awkward folder trees with raw POSIX calls, has find(1) count them, and runs test code in
 * forked children. A build step that fails throws with the text of errno, so a tree is complete
 * once its builder returns. Chains are made and paths opened relative to a descriptor of the
 * folder reached so far, which keeps long paths clear of the kernel's limit on one path argument.
 * RunInChild sends its result back through a pipe and tells a finished body from a dead child by a
 * marker byte.
 */
#include "hostile_tree.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads errno on failure, so pass the outcome of a call straight in, before another call can
// overwrite it.
void Check(bool ok, const std::string& what) {
    if (!ok)
        throw std::runtime_error(what + ": " + std::strerror(errno));
}

void MakeDir(const std::string& path) {
    Check(::mkdir(path.c_str(), 0755) == 0, "mkdir " + path);
}

// O_EXCL makes a name that already exists an error, so two names the file system takes for the
// same one are noticed.
void MakeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    Check(fd >= 0, "create " + path);
    ::close(fd);
}

void MakeLink(const std::string& target, const std::string& path) {
    Check(::symlink(target.c_str(), path.c_str()) == 0, "symlink " + path);
}

// Within single quotes a shell takes every byte literally except the quote itself, which has to
// close the string, appear escaped and reopen it: a'b becomes 'a'\''b'.
std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// Returns -1 when the command prints no number, which no real count can equal.
long CountOutput(const std::string& command) {
    FILE* p = ::popen(command.c_str(), "r");
    Check(p != nullptr, "popen");
    long n = -1;
    if (std::fscanf(p, "%ld", &n) != 1)
        n = -1;
    ::pclose(p);
    return n;
}

} // namespace

// Holds a descriptor of the current level and steps down from it. Depth 3 with name d gives
// parent/d/d/d/bottom; depth 0 puts bottom in parent itself.
void BuildChain(const std::string& parent, const std::string& name, int depth, bool comb) {
    int cur = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Check(cur >= 0, "open " + parent);
    for (int level = 0; level < depth; ++level) {
        Check(::mkdirat(cur, name.c_str(), 0755) == 0, "mkdirat in chain");
        if (comb) {
            // The sibling's name varies so that listings put it before or after the chain.
            const std::string sibling = "s" + std::to_string(level % 16);
            // With comb, name must not be "f" or one of "s0" to "s15", or a level that already
            // holds it fails here.
            Check(::mkdirat(cur, sibling.c_str(), 0755) == 0, "mkdirat sibling");
            const int f = ::openat(cur, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            Check(f >= 0, "create f");
            ::close(f);
        }
        // The next level is opened relative to cur, so cur can be closed only afterwards; one
        // level at a time stays open, whatever the depth.
        const int next = ::openat(cur, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(cur);
        cur = next;
        Check(cur >= 0, "open chain level");
    }
    const int f = ::openat(cur, "bottom", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    Check(f >= 0, "create bottom");
    ::close(f);
    ::close(cur);
}

// Needs a root without these names, since an existing one makes its step throw; each folder is
// made before what goes into it.
void BuildHostileTree(const std::string& root) {
    const std::string r = root + "/";
    MakeFile(r + "plain.txt");
    // Not valid UTF-8: stray bytes, overlong, encoded surrogate, beyond U+10FFFF, cut short.
    MakeDir(r + "bad\xff\xfe");
    MakeFile(r + "bad\xff\xfe/inner\x80");
    MakeFile(r + "\xc0\xaf");
    MakeDir(r + "\xed\xa0\x80sur");
    MakeFile(r + "\xed\xa0\x80sur/\xf4\x90\x80\x80");
    MakeFile(r + "cut\xe2\x82");
    // Valid multi-byte names, a four-byte one among them.
    MakeDir(r + "caf\xc3\xa9 \xf0\x9f\x98\x80");
    MakeFile(r + "caf\xc3\xa9 \xf0\x9f\x98\x80/\xe2\x82\xac");
    // Characters that mean something to patterns, shells and format strings.
    MakeDir(r + "back\\slash");
    MakeFile(r + "back\\slash/a\\b");
    MakeDir(r + "pat\\*.*");
    MakeFile(r + "pat\\*.*/x");
    MakeDir(r + "new\nline");
    MakeFile(r + "new\nline/\n");
    MakeFile(r + "100%");
    MakeFile(r + "%d%s%n");
    MakeDir(r + "star*");
    MakeFile(r + "star*/*.*");
    MakeFile(r + "*");
    // Names of the longest length a component may have, in bytes.
    MakeFile(r + std::string(255, 'a'));
    // The sign takes three bytes, so 85 of them make 85 * 3 = 255 bytes but only 85 characters.
    std::string euros;
    for (int i = 0; i < 85; ++i)
        euros += "\xe2\x82\xac";
    MakeDir(r + euros);
    MakeFile(r + euros + "/" + std::string(255, '\xff'));
    // Links are entries, never folders to enter.
    MakeLink("..", r + "up");
    // Targets are relative to the folder holding the link, so they work wherever root lies.
    MakeLink(".", r + "self");
    MakeLink("plain.txt", r + "tofile");
    MakeLink("back\\slash", r + "todir");
    MakeLink("nowhere/at/all", r + "dangling");
    Check(::mkfifo((r + "fifo").c_str(), 0644) == 0, "mkfifo");
    MakeDir(r + "empty");
    MakeDir(r + "deep");
    // Each level adds a slash and two bytes, so 3000 levels come to 9000 bytes of path, against a
    // PATH_MAX of 4096 on Linux.
    BuildChain(r + "deep", "d\xe9", kHostileChainDepth, false);
}

FindCounts CountWithFind(const std::string& root) {
    const std::string q = ShellQuote(root);
    // One x is printed per entry and the bytes are counted, because a name with a newline would
    // count twice if lines were.
    return {CountOutput("find " + q + " -mindepth 1 -type d -printf x | wc -c"),
            CountOutput("find " + q + " -mindepth 1 ! -type d -printf x | wc -c")};
}

int OpenComponentWise(const std::string& path, bool noFollow) {
    // AT_FDCWD is negative but not -1, so the loop runs for a relative path too, and the test
    // before close leaves it alone.
    int cur = path.starts_with('/') ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : AT_FDCWD;
    std::size_t pos = 0;
    while (cur != -1) {
        pos = path.find_first_not_of('/', pos);
        if (pos == std::string::npos)
            break;
        // Without a further slash find gives npos, which min turns into the path's end. For "a//b"
        // the components are "a" (0 to 1) and "b" (3 to 4).
        const std::size_t end = std::min(path.find('/', pos), path.size());
        const std::string comp = path.substr(pos, end - pos);
        pos = end;
        const int next =
            ::openat(cur, comp.c_str(), O_PATH | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
        if (cur >= 0)
            ::close(cur);
        cur = next;
    }
    // Still AT_FDCWD only when the path was empty, which then means the current folder.
    return cur == AT_FDCWD ? ::open(".", O_PATH | O_CLOEXEC) : cur;
}

namespace {

// Lives on the stack of the child's first thread, which joins the worker before reading result.
struct ChildJob {
    const std::function<std::string()>* body;
    std::string result;
};

void* RunChildJob(void* p) {
    auto* job = static_cast<ChildJob*>(p);
    // An exception leaving a thread's function would end the process, so it travels back as a
    // result text instead.
    try {
        job->result = (*job->body)();
    } catch (const std::exception& e) {
        job->result = std::string("exception: ") + e.what();
    }
    return nullptr;
}

} // namespace

std::string RunInChild(const std::function<std::string()>& body, unsigned long fdLimit,
                       int timeoutSeconds, const std::function<std::string()>& prepare) {
    int fds[2];
    Check(::pipe2(fds, O_CLOEXEC) == 0, "pipe");
    const pid_t pid = ::fork();
    Check(pid >= 0, "fork");
    // The child leaves through _exit, so that exit handlers and stdio buffers copied from the
    // parent do not run or get written twice. The statuses 3, 4 and 5 tell which step failed.
    if (pid == 0) {
        ::close(fds[0]);
        if (fdLimit != 0) {
            rlimit lim{fdLimit, fdLimit};
            if (::setrlimit(RLIMIT_NOFILE, &lim) != 0)
                ::_exit(3);
        }
        ChildJob job{&body, prepare ? prepare() : std::string()};
        if (job.result.empty()) {
            // 256u << 20 is 256 MiB, room for deeply recursive bodies.
            pthread_attr_t attr;
            ::pthread_attr_init(&attr);
            ::pthread_attr_setstacksize(&attr, 256u << 20);
            pthread_t thread;
            if (::pthread_create(&thread, &attr, RunChildJob, &job) != 0)
                ::_exit(4);
            ::pthread_join(thread, nullptr);
        }
        const std::string out = "=" + job.result; // "=" marks a body that ran to its end
        for (std::size_t done = 0; done < out.size();) {
            // A pipe may take only part of a long result, so the rest is offered again.
            const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0)
                ::_exit(5);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    bool timedOut = false;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        // The wait starts anew after each piece of output, but the child writes only once body is
        // over, so this bounds the run of body.
        const int ready = ::poll(&p, 1, timeoutSeconds * 1000);
        if (ready == 0) {
            timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        if (ready < 0 && errno == EINTR)
            continue;
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        // 0 is the end of output, seen only because the parent closed its own copy of the write
        // end. Reading to the end before waitpid keeps a result larger than the pipe's buffer from
        // blocking the child for good.
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Asked first, since the SIGKILL sent above would otherwise be reported as a death by signal.
    if (timedOut)
        return "child timed out";
    if (WIFSIGNALED(status))
        return "child killed by signal " + std::to_string(WTERMSIG(status));
    // A body returning "" arrives as "=" and passes; one that calls exit(0) sends no marker and is
    // reported as failed with status 0.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty() || out[0] != '=')
        return "child failed, exit status " + std::to_string(WEXITSTATUS(status));
    return out.substr(1);
}

// Gives 0 for a folder that cannot be opened. For /proc/self/fd the count includes the descriptor
// this listing itself uses, so compare only with counts taken the same way.
int EntriesIn(const char* folder) {
    int n = 0;
    if (DIR* d = ::opendir(folder)) {
        while (::readdir(d))
            ++n;
        ::closedir(d);
    }
    return n;
}

int TasksOnceSettledAt(int expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int n = EntriesIn("/proc/self/task");
    // Returns at once when the number already fits, else looks again about every millisecond.
    while (n != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        n = EntriesIn("/proc/self/task");
    }
    return n;
}
