// Failures of the file system that go away by themselves (an interrupted call, a moment short of
// memory or of a kernel resource) cost a walk nothing: every read that meets one, the walker's
// and the read-ahead's, opening by path or through a chain, is made again. Only what fails for
// good is left out.
#include "support/dialog_driver.h"
#include "support/flaky_mount.h"
#include "support/temp_tree.h"

#include "fs_probes.h"
#include "utf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The notices of a walk of mount, which mirrors source: those of source, with folder paths
// below mount instead.
std::vector<Notice> ReferenceThrough(const std::string& source, const std::string& mount) {
    std::vector<Notice> notices = ReferenceNotices(source);
    const std::u16string from = kplat::DecodeFileName(source);
    const std::u16string to = kplat::DecodeFileName(mount);
    for (Notice& n : notices)
        if (n.kind == Notice::Folder && n.text.starts_with(from))
            n.text = to + n.text.substr(from.size());
    return notices;
}

class OpeningByPath {
public:
    explicit OpeningByPath(bool refused) { kplat::RefuseOpenByPathForTests(refused); }
    ~OpeningByPath() { kplat::RefuseOpenByPathForTests(false); }
    OpeningByPath(const OpeningByPath&) = delete;
    OpeningByPath& operator=(const OpeningByPath&) = delete;
};

} // namespace

TEST(TransientErrors, CostAWalkNothing) {
    TempTree tree;
    // Folders below folders, for the read-ahead to open, and one listed in several reads.
    for (int i = 0; i < 6; ++i)
        for (const char* p : {"/f", "/sub/g", "/sub/deeper/h", "/sub/deeper/deepest/i"})
            tree.AddFile("d" + std::to_string(i) + p);
    for (int i = 0; i < 4000; ++i)
        tree.AddFile("big/a-file-with-a-longer-name-" + std::to_string(i));
    tree.AddFolder("empty");

    struct Fault {
        const char* operations;
        const char* error;
        bool noTypes; // every entry's kind is asked for with a stat that fails first
    };
    const Fault faults[] = {
        {"getattr", "EINTR", false},  {"opendir", "EAGAIN", false},
        {"readdir", "ENOMEM", false}, {"readdir-later", "EINTR", false},
        {"getattr", "EINTR", true},   {"all", "EAGAIN", true},
    };
    for (const Fault& f : faults) {
        for (const bool refused : {false, true}) {
            SCOPED_TRACE(std::string(f.operations) + " " + f.error +
                         (f.noTypes ? " no types" : "") +
                         (refused ? ", without openat2" : ", with openat2"));
            std::vector<std::string> options = {"--fail", f.operations, "--errno", f.error};
            if (f.noTypes)
                options.push_back("--no-types");
            FlakyMount fs(tree.Path(), options);
            if (!fs.Ok())
                GTEST_SKIP() << fs.Why();
            const OpeningByPath opening(refused);
            RecordingDlg dlg;
            WalkWith(dlg, kplat::DecodeFileName(fs.Path()));
            EXPECT_EQ(Describe(dlg.notices), Describe(ReferenceThrough(tree.Path(), fs.Path())));
            EXPECT_GT(fs.Injected(), 0) << "no failure met";
        }
    }
}
