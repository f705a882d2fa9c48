// The application's start-up: the program's entry runs the main dialog modally as the main
// window, and the program ends when the dialog does, with no message loop of its own.
#include "support/dialog_driver.h"
#include "support/hostile_tree.h"

#include "Kestrow.h"
#include "file_dialog.h"
#include "input.h"
#include "thread.h"
#include "thread_queue.h"
#include "window_registry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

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
        seen.caption = kplat::FromHandle(seen.hwnd)->text;
        seen.goEnabled = IsWindowEnabled(GetDlgItem(seen.hwnd, IDC_GO)) != FALSE;
        if (act)
            act(*dlg);
        kplat::PressKey(seen.hwnd, kplat::Key::Escape);
    });
    return entry();
}

} // namespace

TEST(Application, StartUpRunsTheMainDialogModallyAndEndsWithIt) {
    TempDir t;
    for (int d = 0; d < 3; ++d) {
        const std::string dir = t.path + "/d" + std::to_string(d);
        mkdir(dir.c_str(), 0755);
        for (int f = 0; f < 3; ++f)
            std::ofstream(dir + "/f" + std::to_string(f)).put('x');
    }
    struct Case {
        const char* what;
        std::function<int()> entry;
        int result; // what the entry returns
        std::function<void(CKestrowDlg&)> act;
    };
    const std::vector<Case> cases = {
        // FALSE: the platform ends the application instead of entering a loop.
        {"InitInstance", [] { return static_cast<int>(theApp.InitInstance()); }, FALSE, nullptr},
        {"the program's entry", [] { return kplat::RunApplication(); }, 0, nullptr},
        {"the program's entry, closed while a walk runs", [] { return kplat::RunApplication(); }, 0,
         [&](CKestrowDlg& dlg) {
             const std::u16string answer = U16(t.path + "/_");
             kplat::SetNextFileDialogAnswer([answer] { return std::optional(answer); });
             kplat::ClickButton(GetDlgItem(dlg.m_hWnd, IDC_SET_FOLDER));
             // Nothing is handled before the close: the worker waits in its first notice.
             kplat::ClickButton(GetDlgItem(dlg.m_hWnd, IDC_GO));
         }},
    };
    for (const Case& c : cases) {
        Seen seen;
        const int result = RunEntry(c.entry, seen, c.act);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_TRUE(seen.ran) << c.what << ": the dialog did not run modally";
        EXPECT_TRUE(seen.mainIsTheDialog) << c.what;
        EXPECT_EQ(seen.caption, u"Kestrow") << c.what;
        EXPECT_FALSE(seen.goEnabled) << c.what << ": a fresh main dialog";
        // The dialog and its window are gone, and so is any walk.
        EXPECT_EQ(AfxGetMainWnd(), nullptr) << c.what;
        EXPECT_EQ(kplat::FromHandle(seen.hwnd), nullptr) << c.what;
        EXPECT_EQ(kplat::RunningThreadCount(), 0) << c.what;
        EXPECT_EQ(theApp.m_strRegistryKey.Str(), u"Local AppWizard-Generated Applications");
    }
}
