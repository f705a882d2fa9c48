/*
 * Starts the mirroring helper and keeps a running tally, by operation, of the failures it reports.
 */
#include "support/flaky_mount.h"

#include <sstream>

#ifdef KESTROW_FLAKY_FS
constexpr const char* kProgram = KESTROW_FLAKY_FS;
#else
constexpr const char* kProgram = nullptr;
#endif

FlakyMount::FlakyMount(const std::string& source, const std::vector<std::string>& options) {
    std::vector<std::string> args = {source, m_helper.Path()};
    args.insert(args.end(), options.begin(), options.end());
    m_helper.Start(TestProgram("KESTROW_FLAKY_FS", kProgram), args);
}

int FlakyMount::Injected(const std::string& op) {
    // Syncing first brings in reports still on their way. Taking them empties the helper's list,
    // so totals build up in m_injected; "injected readdir" adds one to readdir.
    m_helper.Sync();
    for (const std::string& line : m_helper.TakeReports()) {
        std::istringstream fields(line);
        std::string word, name;
        if (fields >> word >> name && word == "injected")
            ++m_injected[name];
    }
    if (!op.empty())
        return m_injected[op];
    int all = 0;
    for (const auto& [name, count] : m_injected)
        all += count;
    return all;
}
