#include "support/fuse_helper.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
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
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrow-fuse-XXXXXX";
    if (mkdtemp(templ.data()))
        m_path = templ;
    else
        m_why = "cannot create a mount point";
}

const char* TestProgram(const char* variable, const char* built) {
    const char* named = std::getenv(variable);
    return named && *named ? named : built;
}

FuseHelper::~FuseHelper() {
    Stop();
    if (!m_path.empty()) {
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
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0)
        return m_why = "cannot create pipes", false;
    if (pipe2(reports, O_CLOEXEC) != 0) {
        close(commands[0]);
        close(commands[1]);
        return m_why = "cannot create pipes", false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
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
    close(reports[1]);
    m_commands = commands[0];
    m_reports = reports[0];
    if (rc != 0) {
        m_why = std::string("cannot start ") + program + ": " + std::strerror(rc);
        Stop();
        return false;
    }
    m_pid = pid;
    AwaitReady();
    if (!m_ready) {
        m_why =
            std::string("cannot mount a FUSE file system here (") + program + " did not get ready)";
        Stop();
        return false;
    }
    fcntl(m_reports, F_SETFL, fcntl(m_reports, F_GETFL) | O_NONBLOCK);
    m_reader = std::thread([this] { TakeInReports(); });
    return true;
}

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
        m_reader.join(); // the helper has ended: its reports have too
    if (m_reports >= 0)
        close(std::exchange(m_reports, -1));
}

void FuseHelper::AwaitReady() {
    while (m_reports >= 0 && !m_ready) {
        pollfd p{m_reports, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0)
            return;
        char buf[256];
        const ssize_t n = read(m_reports, buf, sizeof buf);
        if (n <= 0)
            return; // the helper ended
        m_pending.append(buf, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = m_pending.find('\n')) != std::string::npos;) {
            std::string line = m_pending.substr(0, nl);
            m_pending.erase(0, nl + 1);
            if (!m_ready && line == "ready")
                m_ready = true;
            else
                m_lines.push_back(std::move(line));
        }
    }
}

void FuseHelper::TakeInReports() {
    for (;;) {
        pollfd p{m_reports, POLLIN, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR)
            return;
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!ReadAvailable())
            return; // the helper ended
    }
}

bool FuseHelper::ReadAvailable() {
    for (;;) {
        char buf[4096];
        const ssize_t n = read(m_reports, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno == EAGAIN;
        if (n == 0)
            return false;
        m_pending.append(buf, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = m_pending.find('\n')) != std::string::npos;) {
            m_lines.push_back(m_pending.substr(0, nl));
            m_pending.erase(0, nl + 1);
        }
    }
}

std::vector<std::string> FuseHelper::TakeReports() {
    // Reads under the lock keep the lines in order, and include all that was written so far.
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_reports >= 0)
        ReadAvailable();
    return std::exchange(m_lines, {});
}

void FuseHelper::Send(const std::string& line) {
    if (m_commands >= 0)
        send(m_commands, line.data(), line.size(), MSG_NOSIGNAL);
}
