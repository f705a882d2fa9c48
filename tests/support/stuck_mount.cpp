/*
 * Starts the helper on its own mount point, turns its report lines into counts per folder and
 * sends it release commands.
 */
#include "support/stuck_mount.h"

#ifdef KESTROW_STUCK_FS
constexpr const char* kProgram = KESTROW_STUCK_FS;
#else
constexpr const char* kProgram = nullptr;
#endif

StuckMount::StuckMount() {
    m_helper.Start(kProgram, {m_helper.Path()});
}

int StuckMount::Blocked(int n) {
    // Taking the reports empties them, so the counts are kept in m_blocked across calls. "blocked
    // dead2" has 13 characters, and the last one picks counter 2.
    for (const std::string& line : m_helper.TakeReports())
        if (line.size() == 13 && line.rfind("blocked dead", 0) == 0 && line[12] >= '1' &&
            line[12] <= '3')
            ++m_blocked[line[12] - '0'];
    return n >= 1 && n <= 3 ? m_blocked[n] : 0;
}

void StuckMount::Release(int n) {
    m_helper.Send("release dead" + std::to_string(n) + "\n");
}
