// A bind mount of a folder above the starting folder, met inside the walk, is counted as a
// folder but not entered: entering it would walk the starting folder again, without end.
#include "support/dialog_driver.h"
#include "support/hostile_tree.h"
#include "support/own_mounts.h"
#include "support/temp_tree.h"

#include "utf.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

} // namespace

TEST(BindMount, AFolderAboveTheStartingFolderIsCountedButNotEntered) {
    TempTree t;
    t.AddFile("a/outside");
    t.AddFile("a/b/c/inside");
    t.AddFolder("a/b/c/toA");
    t.AddFolder("a/b/toTop");
    const std::string a = t.Path("a");
    const std::string start = t.Path("a/b");

    // In a child with a mount namespace of its own: whatever happens to the child, no mount
    // outlives it, and a walk that loops is killed by the time limit.
    const std::string result = RunInChild(
        [&]() -> std::string {
            const ScopedBind toA(a, start + "/c/toA");
            const ScopedBind toTop(t.Path(), start + "/toTop");
            if (!toA.mounted || !toTop.mounted)
                return "skip: bind mounts are refused here";
            RecordingDlg dlg;
            // A walk that goes around the loop is stopped after a few rounds.
            dlg.onNotice = [](RecordingDlg& d, const Notice&) {
                if (d.notices.size() == 100)
                    d.OnBnClickedGo();
            };
            WalkWith(dlg, U16(start));
            return Describe(dlg.notices);
        },
        0, 60, EnterOwnMountNamespaceOrSkip);
    if (result.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << result.substr(6);
    const std::vector<std::string> want = {"D:" + start + "/c", "D:" + start + "/c/toA",
                                           "D:" + start + "/toTop", "DONE", "F:inside"};
    EXPECT_EQ(SortedLines(result), want) << result;
    EXPECT_EQ(result.substr(result.size() - 5), "DONE\n") << result;
}
