// The progress handlers: totals, the recent-files list and its cut, the current folder, and
// which notices refresh the window.
#include "support/dialog_driver.h"

#include "utf.h"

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

TEST(Handlers, CompletionShowsTheExactTotalsOnceThenEmptiesTheTexts) {
    struct Case {
        const char* what;
        std::vector<Step> steps; // each run ends with the completion notice
        std::u16string folders, files, current, list;
    };
    const std::vector<Case> cases = {
        {"folder notices after the last file",
         {{Notice::File, u"a"}, {Notice::Folder, u"/t/one"}, {Notice::Folder, u"/t/one/two"}},
         u"2",
         u"1",
         u"/t/one/two",
         u""},
        {"folders and no file at all",
         {{Notice::Folder, u"/t/a"}, {Notice::Folder, u"/t/a/b"}, {Notice::Folder, u"/t/d"}},
         u"3",
         u"0",
         u"/t/d",
         u""},
        {"nothing at all", {}, u"0", u"0", u"/t", u""},
        {"a file last",
         {{Notice::Folder, u"/t/one"}, {Notice::File, u"a"}},
         u"1",
         u"1",
         u"/t/one",
         u"a\r\n"},
    };
    for (const Case& c : cases) {
        std::vector<Step> steps = c.steps;
        steps.push_back({Notice::Done, {}});
        RecordingDlg dlg;
        RunModal(dlg, [&] {
            // The look of a running dialog, as a start leaves it.
            dlg.m_strCurrentFolder = u"/t";
            dlg.m_btnGo.SetWindowTextW(u"Cancel");
            dlg.m_btnSetFolder.EnableWindow(FALSE);
            dlg.m_nFolderCount = dlg.m_nFileCount = 0;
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
            // The window shows the run's end...
            EXPECT_EQ(dlg.ControlText(IDC_FOLDER_COUNT), c.folders) << c.what;
            EXPECT_EQ(dlg.ControlText(IDC_FILE_COUNT), c.files) << c.what;
            EXPECT_EQ(dlg.ControlText(IDC_CURRENT_FOLDER), c.current) << c.what;
            EXPECT_EQ(dlg.ControlText(IDC_FILE_LIST), c.list) << c.what;
            EXPECT_EQ(dlg.ControlText(IDC_GO), u"Go") << c.what;
            EXPECT_TRUE(dlg.ControlEnabled(IDC_SET_FOLDER)) << c.what;
            // ...while the member texts are already empty and the counters keep their values.
            for (const CString* s : {&dlg.m_strFileList, &dlg.m_strFolderCount, &dlg.m_strFileCount,
                                     &dlg.m_strCurrentFolder})
                EXPECT_TRUE(s->IsEmpty()) << c.what;
            EXPECT_EQ(std::to_string(dlg.m_nFolderCount), kplat::EncodeFileName(c.folders));
            EXPECT_EQ(std::to_string(dlg.m_nFileCount), kplat::EncodeFileName(c.files));
            dlg.EndDialog(IDOK);
        });
    }
}
