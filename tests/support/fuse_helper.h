// A FUSE file system of the tests' own (tests/stuck_fs, tests/flaky_fs), run as a helper
// process mounted in a fresh temporary folder for the length of a test. The helper prints
// "ready" once mounted and then reports line by line on its standard output; at the end of its
// standard input it detaches the mount and ends, so a test that dies leaves no mount behind.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The program a test runs: the copy the environment variable names, for a run by a user who
// cannot reach the build tree, else the one built (null when none was).
const char* TestProgram(const char* variable, const char* built);

class FuseHelper {
public:
    // Makes the mount point; Start mounts on it.
    FuseHelper();
    // Ends the helper, waits for it, detaches a mount it left (it died) and removes the folder.
    ~FuseHelper();
    FuseHelper(const FuseHelper&) = delete;
    FuseHelper& operator=(const FuseHelper&) = delete;

    // Runs program (null: not built) with args, which name Path() where the program wants its
    // mount point, and waits until it is mounted. False, with Why() saying why, where FUSE
    // cannot be used or mounted here.
    bool Start(const char* program, const std::vector<std::string>& args);
    bool Ok() const { return m_pid > 0; }
    const std::string& Why() const { return m_why; }
    const std::string& Path() const { return m_path; }

    // The report lines that came since the last call (does not wait for more).
    std::vector<std::string> TakeReports();
    // A line to the helper's standard input.
    void Send(const std::string& line);
    // For a helper that answers "sync" with "synced": waits until every report it made before
    // is in.
    void Sync();

private:
    // Takes in what the helper reports until its output ends, so that it never waits for us.
    void ReadReports(int fd);
    void Stop();

    std::string m_path;
    std::string m_why;
    int m_pid = -1;
    int m_commands = -1; // the helper's standard input
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines; // reported since the last TakeReports
    bool m_ready = false;
    int m_synced = 0;     // "synced" answers not yet waited for
    bool m_ended = false; // the helper's output has ended
};
