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

// Calls the handler of each step's notice, in order, with its payload.
void HandleSteps(RecordingDlg& dlg, const std::vector<Step>& steps) {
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
}

// Runs the steps through the handlers, on a dialog whose window exists, and hands the dialog to
// check afterwards, still inside its modal run.
void RunSteps(const std::vector<Step>& steps, const std::function<void(RecordingDlg&)>& check) {
    RecordingDlg dlg;
    RunModal(dlg, [&] {
        HandleSteps(dlg, steps);
        check(dlg);
        dlg.EndDialog(IDOK);
    });
}

} // namespace

namespace {

// Notices and the recent-files list they leave.
struct FileListCase {
    const char* name;
    std::vector<Step> steps;
    std::u16string list;
};
void PrintTo(const FileListCase& c, std::ostream* os) {
    *os << c.name;
}

class HandlersFileList : public ::testing::TestWithParam<FileListCase> {};

const std::u16string kPairName = Repeat(u'p', 199) + u"\U0001F600"; // 201 units

} // namespace

TEST_P(HandlersFileList, HoldsTheNewestNamesCutAt200Units) {
    const FileListCase& c = GetParam();
    RunSteps(c.steps, [&](RecordingDlg& d) {
        EXPECT_EQ(d.m_strFileList.Str(), c.list);
        // The last step was a file, so the window shows exactly the same code units.
        EXPECT_EQ(d.ControlText(IDC_FILE_LIST), c.list);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, HandlersFileList,
    ::testing::Values(
        FileListCase{"NewestOnTopEachWithALineBreak",
                     {{Notice::File, u"a"}, {Notice::File, u"b"}, {Notice::File, u"c"}},
                     u"c\r\nb\r\na\r\n"},
        FileListCase{"AName198LeavesNothingOfTheEarlierList",
                     {{Notice::File, u"old"}, {Notice::File, Repeat(u'x', 198)}},
                     Repeat(u'x', 198) + u"\r\n"},
        FileListCase{"AName199KeepsOnlyTheCarriageReturn",
                     {{Notice::File, u"old"}, {Notice::File, Repeat(u'x', 199)}},
                     Repeat(u'x', 199) + u"\r"},
        FileListCase{"AName200OrMoreKeepsItsFirst200",
                     {{Notice::File, u"old"}, {Notice::File, Repeat(u'x', 250)}},
                     Repeat(u'x', 200)},
        FileListCase{"ACutThroughASurrogatePairKeepsTheLoneHighHalf",
                     {{Notice::File, kPairName}},
                     kPairName.substr(0, 200)},
        FileListCase{"AFolderNoticeRestartsTheList",
                     {{Notice::File, u"a"}, {Notice::Folder, u"/t/sub"}, {Notice::File, u"b"}},
                     u"b\r\n"},
        FileListCase{
            "LeavingAFolderDoesNotTheParentsNamesGoOnTop",
            {{Notice::Folder, u"/t/sub"}, {Notice::File, u"in"}, {Notice::File, u"parent"}},
            u"parent\r\nin\r\n"}),
    [](const ::testing::TestParamInfo<FileListCase>& info) {
        return std::string(info.param.name);
    });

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

namespace {

// Notices before the completion notice, and what the window and the members show after it.
struct CompletionCase {
    const char* name;
    std::vector<Step> steps; // each run ends with the completion notice
    std::u16string folders, files, current, list;
};
void PrintTo(const CompletionCase& c, std::ostream* os) {
    *os << c.name;
}

class HandlersCompletion : public ::testing::TestWithParam<CompletionCase> {};

} // namespace

TEST_P(HandlersCompletion, ShowsTheExactTotalsOnceThenEmptiesTheTexts) {
    const CompletionCase& c = GetParam();
    std::vector<Step> steps = c.steps;
    steps.push_back({Notice::Done, {}});
    RecordingDlg dlg;
    RunModal(dlg, [&] {
        // The look of a running dialog, as a start leaves it.
        dlg.m_strCurrentFolder = u"/t";
        dlg.m_btnGo.SetWindowTextW(u"Cancel");
        dlg.m_btnSetFolder.EnableWindow(FALSE);
        dlg.m_nFolderCount = dlg.m_nFileCount = 0;
        HandleSteps(dlg, steps);
        // The window shows the run's end...
        EXPECT_EQ(dlg.ControlText(IDC_FOLDER_COUNT), c.folders);
        EXPECT_EQ(dlg.ControlText(IDC_FILE_COUNT), c.files);
        EXPECT_EQ(dlg.ControlText(IDC_CURRENT_FOLDER), c.current);
        EXPECT_EQ(dlg.ControlText(IDC_FILE_LIST), c.list);
        EXPECT_EQ(dlg.ControlText(IDC_GO), u"Go");
        EXPECT_TRUE(dlg.ControlEnabled(IDC_SET_FOLDER));
        // ...while the member texts are already empty and the counters keep their values.
        for (const CString* s : {&dlg.m_strFileList, &dlg.m_strFolderCount, &dlg.m_strFileCount,
                                 &dlg.m_strCurrentFolder})
            EXPECT_TRUE(s->IsEmpty());
        EXPECT_EQ(std::to_string(dlg.m_nFolderCount), kplat::EncodeFileName(c.folders));
        EXPECT_EQ(std::to_string(dlg.m_nFileCount), kplat::EncodeFileName(c.files));
        dlg.EndDialog(IDOK);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, HandlersCompletion,
    ::testing::Values(
        CompletionCase{
            "FolderNoticesAfterTheLastFile",
            {{Notice::File, u"a"}, {Notice::Folder, u"/t/one"}, {Notice::Folder, u"/t/one/two"}},
            u"2",
            u"1",
            u"/t/one/two",
            u""},
        CompletionCase{
            "FoldersAndNoFileAtAll",
            {{Notice::Folder, u"/t/a"}, {Notice::Folder, u"/t/a/b"}, {Notice::Folder, u"/t/d"}},
            u"3",
            u"0",
            u"/t/d",
            u""},
        CompletionCase{"NothingAtAll", {}, u"0", u"0", u"/t", u""},
        CompletionCase{"AFileLast",
                       {{Notice::Folder, u"/t/one"}, {Notice::File, u"a"}},
                       u"1",
                       u"1",
                       u"/t/one",
                       u"a\r\n"}),
    [](const ::testing::TestParamInfo<CompletionCase>& info) {
        return std::string(info.param.name);
    });
