// A FUSE folder that never answers, as a dropped network mount behaves: kestrow-stuck-fs
// (tests/stuck_fs) mounted in a fresh temporary folder for the length of a test.
#pragma once

#include <string>

class StuckMount {
public:
    // Mounts it; when that is not possible here, Ok() is false and Why() says why.
    StuckMount();
    // Releases every listing, detaches the mount and removes the folder; a mount the helper
    // left (it died) is detached too.
    ~StuckMount();
    StuckMount(const StuckMount&) = delete;
    StuckMount& operator=(const StuckMount&) = delete;

    bool Ok() const { return m_pid > 0; }
    const std::string& Why() const { return m_why; }
    // The mount: nest/afile, nest/dead1/, dead2/, dead3/; listings of deadN block until
    // Release(n), then hold one file, "late".
    const std::string& Path() const { return m_path; }
    // How many listings of deadN have started to block so far (does not wait).
    int Blocked(int n);
    void Release(int n);

private:
    // Takes in what the helper has reported; untilReady waits for its start first.
    void ReadReports(bool untilReady);

    std::string m_path;
    std::string m_why;
    int m_pid = -1;
    int m_commands = -1; // the helper's standard input
    int m_reports = -1;  // its standard output
    std::string m_pending;
    int m_blocked[4] = {};
    bool m_ready = false;
};
