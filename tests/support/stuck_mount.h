// A FUSE folder that never answers, as a dropped network mount behaves: kestrow-stuck-fs
// (tests/stuck_fs) mounted in a fresh temporary folder for the length of a test.
#pragma once

#include "support/fuse_helper.h"

#include <string>

class StuckMount {
public:
    // Mounts it; when that is not possible here, Ok() is false and Why() says why. At the end
    // every listing is released and the mount detached.
    StuckMount();

    bool Ok() const { return m_helper.Ok(); }
    const std::string& Why() const { return m_helper.Why(); }
    // The mount: nest/afile, nest/dead1/, dead2/, dead3/; listings of deadN block until
    // Release(n), then hold one file, "late".
    const std::string& Path() const { return m_helper.Path(); }
    // How many listings of deadN have started to block so far (does not wait).
    int Blocked(int n);
    void Release(int n);

private:
    FuseHelper m_helper;
    int m_blocked[4] = {};
};
