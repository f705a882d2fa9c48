// The application's start-up: the program's entry runs the main dialog modally as the main
// window, and the program ends when the dialog does, with no message loop of its own.
#include "support/dialog_driver.h"
#include "support/temp_tree.h"

#include "Kestrow.h"
#include "file_dialog.h"
#include "input.h"
#include "thread.h"
#include "thread_queue.h"
#include "window_registry.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// What the script saw inside the modal loop of the dialog that start-up created.
struct Seen {
    bool ran = false;
    bool mainIsTheDialog = false;
    std::u16string caption;
    bool goEnabled = true;
    HWND hwnd = nullptr;
};

// Posts a script that ends the main dialog once it is up (after act), then runs entry.
int RunEntry(const std::function<int()>& entry, Seen& seen,
             const std::function<void(CKestrowDlg&)>& act) {
    Watchdog dog(std::chrono::seconds(60), "the application");
    kplat::ThreadQueue::Current().PostTask([&] {
        seen.ran = true;
        auto* dlg = dynamic_cast<CKestrowDlg*>(AfxGetMainWnd());
        seen.mainIsTheDialog = dlg != nullptr && dlg->m_hWnd != nullptr;
        if (!seen.mainIsTheDialog)
            return; // nothing to end: the watchdog reports the hang
        seen.hwnd = dlg->m_hWnd;
        seen.caption = kplat::FromHandle(seen.hwnd)->text.Str();
        seen.goEnabled = IsWindowEnabled(GetDlgItem(seen.hwnd, IDC_GO)) != FALSE;
        if (act)
            act(*dlg);
        kplat::PressKey(seen.hwnd, kplat::Key::Escape);
    });
    return entry();
}

// One way into the application: what runs the dialog, what it returns, and what the script
// does in the dialog before it ends it.
struct StartUp {
    const char* name;
    std::function<int()> entry;
    int result;
    std::function<void(CKestrowDlg&, const TempTree&)> act;
};
// Shown by name in test listings.
void PrintTo(const StartUp& s, std::ostream* os) {
    *os << s.name;
}

class ApplicationStartUp : public ::testing::TestWithParam<StartUp> {};

} // namespace

TEST_P(ApplicationStartUp, RunsTheMainDialogModallyAndEndsWithIt) {
    TempTree t;
    for (int d = 0; d < 3; ++d)
        for (int f = 0; f < 3; ++f)
            t.AddFile("d" + std::to_string(d) + "/f" + std::to_string(f));
    const StartUp& s = GetParam();
    std::function<void(CKestrowDlg&)> act;
    if (s.act)
        act = [&](CKestrowDlg& dlg) { s.act(dlg, t); };
    Seen seen;
    EXPECT_EQ(RunEntry(s.entry, seen, act), s.result);
    EXPECT_TRUE(seen.ran) << "the dialog did not run modally";
    EXPECT_TRUE(seen.mainIsTheDialog);
    EXPECT_EQ(seen.caption, u"Kestrow");
    EXPECT_FALSE(seen.goEnabled) << "a fresh main dialog";
    // The dialog and its window are gone, and so is any walk.
    EXPECT_EQ(AfxGetMainWnd(), nullptr);
    EXPECT_EQ(kplat::FromHandle(seen.hwnd), nullptr);
    EXPECT_EQ(kplat::RunningThreadCount(), 0);
    EXPECT_EQ(theApp.m_strRegistryKey.Str(), u"Local AppWizard-Generated Applications");
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ApplicationStartUp,
    ::testing::Values(
        // FALSE: the platform ends the application instead of entering a loop.
        StartUp{"InitInstance", [] { return static_cast<int>(theApp.InitInstance()); }, FALSE,
                nullptr},
        StartUp{"ProgramEntry", [] { return kplat::RunApplication(); }, 0, nullptr},
        StartUp{"ProgramEntryClosedWhileAWalkRuns", [] { return kplat::RunApplication(); }, 0,
                [](CKestrowDlg& dlg, const TempTree& t) {
                    const std::u16string answer = U16(t.Path("_"));
                    kplat::SetNextFileDialogAnswer([answer] { return std::optional(answer); });
                    kplat::ClickButton(GetDlgItem(dlg.m_hWnd, IDC_SET_FOLDER));
                    // Nothing is handled before the close: the worker waits in its first notice.
                    kplat::ClickButton(GetDlgItem(dlg.m_hWnd, IDC_GO));
                }}),
    [](const ::testing::TestParamInfo<StartUp>& info) { return std::string(info.param.name); });
