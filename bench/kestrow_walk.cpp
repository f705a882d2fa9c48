// kestrow-walk DIR: one walk of the real dialog code on the headless core. Sets the starting
// folder, presses Go through the message map, runs the dialog thread's loop until the
// completion notice has been handled, and prints the dialog's own totals and the process's
// peak resident memory. kestrow-walk-qt is the same walk with the Qt view.
#include "Kestrow.h"
#include "KestrowDlg.h"

#include "folder_walk.h"
#include "input.h"
#include "thread.h"
#include "thread_queue.h"
#include "utf.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Whether n descriptors can be opened at once now.
bool DescriptorsFree(int n) {
    std::vector<int> fds;
    for (int i = 0; i < n; ++i) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            break;
        fds.push_back(fd);
    }
    const bool enough = static_cast<int>(fds.size()) == n;
    for (const int fd : fds)
        ::close(fd);
    return enough;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("usage: kestrow-walk DIR\n"
                    "prints folders=N files=M seconds=S peak_rss_kib=K\n");
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestrow-walk DIR\n");
        return 2;
    }
    const CString folder(kplat::DecodeFileName(argv[1]));
    if (!DescriptorsFree(kplat::kWalkDescriptors)) {
        std::fprintf(stderr,
                     "kestrow-walk: fewer than %d descriptors are free for the walk "
                     "(ulimit -n)\n",
                     kplat::kWalkDescriptors);
        return 1;
    }

    CKestrowDlg dlg;
    theApp.m_pMainWnd = &dlg;
    double seconds = 0;
    int startError = 0;
    kplat::ThreadQueue::Current().PostTask([&] {
        dlg.m_strStartingFolder = folder;
        dlg.m_btnGo.EnableWindow(TRUE);
        const auto start = std::chrono::steady_clock::now();
        kplat::ClickButton(dlg.m_btnGo.m_hWnd);
        startError = kplat::LastThreadStartError();
        // The worker's last act is its completion notice: when it has ended, that notice has
        // been handled.
        kplat::WaitForThreadsStartedWith(&dlg);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        dlg.EndDialog(IDOK);
    });
    dlg.DoModal();
    theApp.m_pMainWnd = nullptr;
    if (startError != 0) {
        // The dialog does not check the start (it just stays in its running look): say so here
        // rather than print the totals of a walk that never ran.
        std::fprintf(stderr, "kestrow-walk: the walk's thread could not be started: %s\n",
                     std::strerror(startError));
        return 1;
    }
    if (std::string what; kplat::WorkerFailures(&what) != 0) {
        // The walk ended where it failed, with no completion: its totals are short.
        std::fprintf(stderr, "kestrow-walk: the walk could not go on: %s\n", what.c_str());
        return 1;
    }
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("folders=%d files=%d seconds=%.3f peak_rss_kib=%ld\n", dlg.m_nFolderCount,
                dlg.m_nFileCount, seconds, usage.ru_maxrss);
    return 0;
}
