#include "support/stuck_mount.h"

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

StuckMount::StuckMount() {
#ifndef KESTROW_STUCK_FS
    m_why = "no FUSE test file system in this build (libfuse3-dev was not found)";
#else
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        m_why = std::string("cannot use /dev/fuse: ") + std::strerror(errno);
        return;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrow-stuck-XXXXXX";
    if (!mkdtemp(templ.data())) {
        m_why = "cannot create a mount point";
        return;
    }
    m_path = templ;
    int commands[2], reports[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0 ||
        pipe2(reports, O_CLOEXEC) != 0) {
        m_why = "cannot create pipes";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, commands[1], 0);
    posix_spawn_file_actions_adddup2(&actions, reports[1], 1);
    // The environment may name a copy elsewhere, for a run by a user who cannot reach the
    // build tree.
    const char* named = std::getenv("KESTROW_STUCK_FS");
    std::string prog = named && *named ? named : KESTROW_STUCK_FS;
    char* argv[] = {prog.data(), m_path.data(), nullptr};
    pid_t pid;
    const int rc = posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(commands[1]);
    close(reports[1]);
    m_commands = commands[0];
    m_reports = reports[0];
    if (rc != 0) {
        m_why = std::string("cannot start kestrow-stuck-fs: ") + std::strerror(rc);
        return;
    }
    m_pid = pid;
    ReadReports(true);
    if (!m_ready) {
        m_why = "cannot mount a FUSE file system here (kestrow-stuck-fs did not get ready)";
        close(m_commands);
        m_commands = -1;
        int status;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
#endif
}

StuckMount::~StuckMount() {
    if (m_commands >= 0)
        close(m_commands); // the helper releases everything, detaches the mount and ends
    if (m_pid > 0) {
        int status;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (m_reports >= 0)
        close(m_reports);
    if (!m_path.empty()) {
        DetachLeftover(m_path);
        rmdir(m_path.c_str());
    }
}

void StuckMount::ReadReports(bool untilReady) {
    for (;;) {
        pollfd p{m_reports, POLLIN, 0};
        if (poll(&p, 1, untilReady && !m_ready ? 30000 : 0) <= 0)
            return;
        char buf[256];
        const ssize_t n = read(m_reports, buf, sizeof buf);
        if (n <= 0)
            return; // the helper ended
        m_pending.append(buf, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = m_pending.find('\n')) != std::string::npos;) {
            const std::string line = m_pending.substr(0, nl);
            m_pending.erase(0, nl + 1);
            if (line == "ready")
                m_ready = true;
            else if (line.size() == 13 && line.rfind("blocked dead", 0) == 0 && line[12] >= '1' &&
                     line[12] <= '3')
                ++m_blocked[line[12] - '0'];
        }
    }
}

int StuckMount::Blocked(int n) {
    if (m_reports >= 0)
        ReadReports(false);
    return n >= 1 && n <= 3 ? m_blocked[n] : 0;
}

void StuckMount::Release(int n) {
    const std::string line = "release dead" + std::to_string(n) + "\n";
    if (m_commands >= 0)
        send(m_commands, line.data(), line.size(), MSG_NOSIGNAL);
}
