// The progress handlers: totals, the recent-files list and its cut, the current folder, and
// which notices refresh the window.
#include "support/dialog_driver.h"

#include <gtest/gtest.h>

namespace {

struct Step {
    Notice::Kind kind;
    std::u16string text;
};

std::u16string Repeat(char16_t c, int n) {
    return std::u16string(static_cast<std::size_t>(n), c);
}

// Runs the steps through the handlers, on a dialog whose window exists, and hands the dialog to
// check afterwards, still inside its modal run.
void RunSteps(const std::vector<Step>& steps, const std::function<void(RecordingDlg&)>& check) {
    RecordingDlg dlg;
    RunModal(dlg, [&] {
        for (const Step& s : steps) {
            CString payload(std::u16string_view(s.text));
            const auto w = reinterpret_cast<WPARAM>(&payload);
            if (s.kind == Notice::File)
                dlg.OnFileFound(w, 0);
            else if (s.kind == Notice::Folder)
                dlg.OnFolderFound(w, 0);
            else
                dlg.OnSearchDone(0, 0);
        }
        check(dlg);
        dlg.EndDialog(IDOK);
    });
}

} // namespace

TEST(Handlers, FileListTable) {
    const std::u16string pairName = Repeat(u'p', 199) + u"\U0001F600"; // 201 units
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::u16string list;
    };
    const std::vector<Case> cases = {
        {"newest on top, each with a line break",
         {{Notice::File, u"a"}, {Notice::File, u"b"}, {Notice::File, u"c"}},
         u"c\r\nb\r\na\r\n"},
        {"a name of 198 leaves nothing of the earlier list",
         {{Notice::File, u"old"}, {Notice::File, Repeat(u'x', 198)}},
         Repeat(u'x', 198) + u"\r\n"},
        {"a name of 199 keeps only the carriage return",
         {{Notice::File, u"old"}, {Notice::File, Repeat(u'x', 199)}},
         Repeat(u'x', 199) + u"\r"},
        {"a name of 200 or more keeps its first 200",
         {{Notice::File, u"old"}, {Notice::File, Repeat(u'x', 250)}},
         Repeat(u'x', 200)},
        {"a cut through a surrogate pair keeps the lone high half",
         {{Notice::File, pairName}},
         pairName.substr(0, 200)},
        {"a folder notice restarts the list",
         {{Notice::File, u"a"}, {Notice::Folder, u"/t/sub"}, {Notice::File, u"b"}},
         u"b\r\n"},
        {"leaving a folder does not: the parent's names go on top",
         {{Notice::Folder, u"/t/sub"}, {Notice::File, u"in"}, {Notice::File, u"parent"}},
         u"parent\r\nin\r\n"},
    };
    for (const Case& c : cases) {
        RunSteps(c.steps, [&](RecordingDlg& d) {
            EXPECT_EQ(d.m_strFileList.Str(), c.list) << c.what;
            // The last step was a file, so the window shows exactly the same code units.
            EXPECT_EQ(d.ControlText(IDC_FILE_LIST), c.list) << c.what;
        });
    }
}

TEST(Handlers, TotalsCurrentFolderAndRefresh) {
    RunSteps({{Notice::File, u"a"},
              {Notice::Folder, u"/t/one"},
              {Notice::Folder, u"/t/one/two"},
              {Notice::File, u"b"},
              {Notice::Folder, u"/t/three"}},
             [](RecordingDlg& d) {
                 EXPECT_EQ(d.m_nFolderCount, 3);
                 EXPECT_EQ(d.m_nFileCount, 2);
                 EXPECT_EQ(d.m_strFolderCount.Str(), u"3");
                 EXPECT_EQ(d.m_strCurrentFolder.Str(), u"/t/three");
                 // Folder notices do not refresh: the window shows the state of the last file.
                 EXPECT_EQ(d.ControlText(IDC_FOLDER_COUNT), u"2");
                 EXPECT_EQ(d.ControlText(IDC_FILE_COUNT), u"2");
                 EXPECT_EQ(d.ControlText(IDC_CURRENT_FOLDER), u"/t/one/two");
                 EXPECT_EQ(d.ControlText(IDC_FILE_LIST), u"b\r\n");
             });
}

TEST(Handlers, CompletionEmptiesTheTextsWithoutRefreshing) {
    RunSteps({{Notice::Folder, u"/t/one"}, {Notice::File, u"a"}, {Notice::Done, {}}},
             [](RecordingDlg& d) {
                 for (const CString* s : {&d.m_strFileList, &d.m_strFolderCount, &d.m_strFileCount,
                                          &d.m_strCurrentFolder})
                     EXPECT_TRUE(s->IsEmpty());
                 EXPECT_EQ(d.m_nFileCount, 1); // the counters keep their values
                 EXPECT_EQ(d.m_nFolderCount, 1);
                 EXPECT_EQ(d.ControlText(IDC_FILE_COUNT), u"1"); // the final totals stay shown
                 EXPECT_EQ(d.ControlText(IDC_FOLDER_COUNT), u"1");
                 EXPECT_EQ(d.ControlText(IDC_GO), u"Go");
                 EXPECT_TRUE(d.ControlEnabled(IDC_SET_FOLDER));
             });
}
