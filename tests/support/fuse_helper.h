// A FUSE file system of the tests' own (tests/stuck_fs, tests/flaky_fs), run as a helper
// process mounted in a fresh temporary folder for the length of a test. The helper prints
// "ready" once mounted and then reports line by line on its standard output; at the end of its
// standard input it detaches the mount and ends, so a test that dies leaves no mount behind.
#pragma once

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

    // The report lines that came since the last call (does not wait).
    std::vector<std::string> TakeReports();
    // A line to the helper's standard input.
    void Send(const std::string& line);

private:
    // Takes in what the helper reports until it has started; then a thread of the helper's own
    // takes in the rest as it comes, so the helper never waits to write a report.
    void AwaitReady();
    void TakeInReports();
    // Takes in what can be read now (m_mutex held); false once the helper has ended.
    bool ReadAvailable();
    void Stop();

    std::string m_path;
    std::string m_why;
    int m_pid = -1;
    int m_commands = -1; // the helper's standard input
    int m_reports = -1;  // its standard output
    std::string m_pending;
    bool m_ready = false;
    std::mutex m_mutex;
    std::vector<std::string> m_lines; // under m_mutex once m_reader runs
    std::thread m_reader;
};
