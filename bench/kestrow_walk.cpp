// kestrow-walk DIR: one walk of the real dialog code on the headless core. Sets the starting
// folder, presses Go through the message map, runs the dialog thread's loop until the
// completion notice has been handled, and prints the dialog's own totals.
#include "Kestrow.h"
#include "KestrowDlg.h"

#include "input.h"
#include "thread_queue.h"
#include "utf.h"

#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(stderr, "usage: kestrow-walk DIR\n");
        return 2;
    }
    const CString folder(kplat::DecodeFileName(argv[1]));

    CKestrowDlg dlg;
    theApp.m_pMainWnd = &dlg;
    double seconds = 0;
    kplat::ThreadQueue::Current().PostTask([&] {
        dlg.m_strStartingFolder = folder;
        dlg.m_btnGo.EnableWindow(TRUE);
        const auto start = std::chrono::steady_clock::now();
        kplat::ClickButton(dlg.m_btnGo.m_hWnd);
        // The worker's last act is its completion notice: when it has ended, that notice has
        // been handled.
        kplat::WaitForThreadsStartedWith(&dlg);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        dlg.EndDialog(IDOK);
    });
    dlg.DoModal();
    theApp.m_pMainWnd = nullptr;
    std::printf("folders=%d files=%d seconds=%.3f\n", dlg.m_nFolderCount, dlg.m_nFileCount,
                seconds);
    return 0;
}
