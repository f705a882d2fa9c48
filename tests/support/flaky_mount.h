// A mirror of a folder whose operations fail at their first attempts with a transient error:
// kestrow-flaky-fs (tests/flaky_fs) mounted in a fresh temporary folder for the length of a
// test.
#pragma once

#include "support/fuse_helper.h"

#include <map>
#include <string>
#include <vector>

class FlakyMount {
public:
    // Mirrors source with kestrow-flaky-fs's options, e.g. {"--fail", "readdir", "--errno",
    // "EAGAIN", "--no-types"}; when that cannot be mounted here, Ok() is false and Why() says
    // why (a test then skips with it).
    FlakyMount(const std::string& source, const std::vector<std::string>& options);

    bool Ok() const { return m_helper.Ok(); }
    const std::string& Why() const { return m_helper.Why(); }
    // The mount, showing what source holds.
    const std::string& Path() const { return m_helper.Path(); }
    // How many failures the file system has injected so far, of the operation named op
    // ("getattr", "readdir", ...) or of any.
    int Injected(const std::string& op = {});

private:
    FuseHelper m_helper;
    std::map<std::string, int> m_injected;
};
