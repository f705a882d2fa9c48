/*
 * Runs a FUSE test program as a child process on a fresh temporary folder and talks to it in lines
 * of text. Commands go to its standard input; a reader thread splits its output into the ready
 * flag, sync acknowledgements and reports kept for the test. That thread shares its results under
 * m_mutex and signals m_changed, on which starting and syncing wait. Closing the command channel
 * is what tells the child to finish, so stopping does that before it waits for the process and
 * joins the thread.
 */
#include "support/fuse_helper.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace {

// Whether path is a mount point now, from this process's mount table.
bool IsMounted(const std::string& path) {
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, devno, root, point;
        fields >> id >> parent >> devno >> root >> point;
        if (point == path)
            return true;
    }
    return false;
}

// Tries the direct unmount first, which needs privilege, and falls back on fusermount3 for an
// ordinary user. Both detach lazily, so a busy mount does not block the cleanup.
void DetachLeftover(const std::string& path) {
    if (!IsMounted(path))
        return;
    if (umount2(path.c_str(), MNT_DETACH) == 0)
        return;
    char prog[] = "fusermount3";
    char u[] = "-u", z[] = "-z", q[] = "-q", end[] = "--";
    std::string target = path;
    char* argv[] = {prog, u, z, q, end, target.data(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, prog, nullptr, nullptr, argv, environ) == 0) {
        int status;
        waitpid(pid, &status, 0);
    }
}

} // namespace

FuseHelper::FuseHelper() {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the X's in place. On failure m_path stays empty, which makes Start refuse
    // and keeps this reason in m_why.
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrow-fuse-XXXXXX";
    if (mkdtemp(templ.data()))
        m_path = templ;
    else
        m_why = "cannot create a mount point";
}

const char* TestProgram(const char* variable, const char* built) {
    // A variable set to an empty string counts as unset.
    const char* named = std::getenv(variable);
    return named && *named ? named : built;
}

FuseHelper::~FuseHelper() {
    Stop();
    if (!m_path.empty()) {
        // Must come before rmdir, which cannot remove a folder that is still a mount point.
        DetachLeftover(m_path);
        rmdir(m_path.c_str());
    }
}

bool FuseHelper::Start(const char* program, const std::vector<std::string>& args) {
    if (m_path.empty())
        return false;
    if (!program) {
        m_why = "no FUSE test file system in this build (libfuse3-dev was not found)";
        return false;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        m_why = std::string("cannot use /dev/fuse: ") + std::strerror(errno);
        return false;
    }
    int commands[2], reports[2];
    // A socket pair, not a pipe, because Send relies on MSG_NOSIGNAL, which works on sockets only;
    // writing to a helper that has died then fails without raising SIGPIPE.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0)
        return m_why = "cannot create pipes", false;
    if (pipe2(reports, O_CLOEXEC) != 0) {
        close(commands[0]);
        close(commands[1]);
        return m_why = "cannot create pipes", false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies on 0 and 1 lose the close-on-exec flag while the originals keep it, so the child
    // does not inherit our end of the command channel, which would hide the end of its input.
    posix_spawn_file_actions_adddup2(&actions, commands[1], 0);
    posix_spawn_file_actions_adddup2(&actions, reports[1], 1);
    std::vector<std::string> strings = args;
    strings.insert(strings.begin(), program);
    std::vector<char*> argv;
    for (std::string& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid;
    const int rc = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(commands[1]);
    // While this process held the write end, the reader would never see the end of the output.
    close(reports[1]);
    m_commands = commands[0];
    if (rc != 0) {
        close(reports[0]);
        m_why = std::string("cannot start ") + program + ": " + std::strerror(rc);
        Stop();
        return false;
    }
    m_pid = pid;
    m_reader = std::thread([this, fd = reports[0]] {
        ReadReports(fd);
        close(fd);
    });
    std::unique_lock lock(m_mutex);
    // m_ended cuts the wait short when the helper exits without getting ready.
    m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_ready || m_ended; });
    if (!m_ready) {
        // Stop joins the reader, which needs this mutex to finish, so holding it here would
        // deadlock.
        lock.unlock();
        m_why =
            std::string("cannot mount a FUSE file system here (") + program + " did not get ready)";
        Stop();
        return false;
    }
    return true;
}

// Each step clears what it acted on, so a second call, as from the destructor after a failed
// Start, does nothing.
void FuseHelper::Stop() {
    if (m_commands >= 0)
        close(std::exchange(m_commands, -1)); // the helper detaches the mount and ends
    if (m_pid > 0) {
        int status;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    if (m_reader.joinable())
        m_reader.join(); // its output has ended with it
}

void FuseHelper::ReadReports(int fd) {
    std::string pending;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // A read may end in mid-line, so the tail waits here: "ready\nblo" sets m_ready, and a
        // following "cked dead1\n" completes the report "blocked dead1".
        pending.append(buf, static_cast<std::size_t>(n));
        const std::lock_guard lock(m_mutex);
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!m_ready && line == "ready")
                m_ready = true;
            else if (line == "synced")
                ++m_synced;
            else
                m_lines.push_back(std::move(line));
        }
        m_changed.notify_all();
    }
    const std::lock_guard lock(m_mutex);
    // Frees waiters that would otherwise sit out their timeout on a dead helper.
    m_ended = true;
    m_changed.notify_all();
}

std::vector<std::string> FuseHelper::TakeReports() {
    const std::lock_guard lock(m_mutex);
    return std::exchange(m_lines, {});
}

void FuseHelper::Send(const std::string& line) {
    if (m_commands >= 0)
        send(m_commands, line.data(), line.size(), MSG_NOSIGNAL);
}

void FuseHelper::Sync() {
    if (m_commands < 0)
        return;
    Send("sync\n");
    std::unique_lock lock(m_mutex);
    // Output is read in order, so whatever the helper wrote ahead of "synced" is already in
    // m_lines when the count rises.
    m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_synced > 0 || m_ended; });
    if (m_synced > 0)
        --m_synced;
}
