// kestrow-notice-bench: what one notice from the worker to the dialog thread costs.
//
// The main thread owns the real dialog and runs its modal loop, as in the program; the
// benchmarks run on a second thread, which plays the worker and sends to the dialog's window
// with SendMessageTimeoutW, one send per iteration. Times are wall-clock per send, so they
// include the hand-off both ways, the dialog thread's dispatch and the handler.
#include "Kestrow.h"
#include "KestrowDlg.h"

#include "thread_queue.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

CKestrowDlg* g_dlg = nullptr;

// A message the dialog does not handle: the hand-off, the message-map lookup and the default
// answer, and nothing else.
constexpr UINT kUnhandled = WM_APP + 0x100;

void BM_NoticeRoundTrip(benchmark::State& state) {
    const HWND hwnd = g_dlg->m_hWnd;
    std::int64_t delivered = 0;
    WPARAM n = 0;
    for (auto _ : state) {
        DWORD_PTR result = 0;
        delivered += SendMessageTimeoutW(hwnd, kUnhandled, n++, 0, SMTO_NORMAL, 0, &result);
        benchmark::DoNotOptimize(result);
    }
    if (delivered != state.iterations())
        state.SkipWithError("a send failed");
    state.counters["sends"] =
        benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NoticeRoundTrip)->UseRealTime();

// One file notice as the walk sends it: a new name, the dialog counting it and refreshing its
// controls (count text, the list of the newest names) in OnFileFound.
void BM_FileNotice(benchmark::State& state) {
    const HWND hwnd = g_dlg->m_hWnd;
    const int before = g_dlg->m_nFileCount; // read between sends: the last reply orders it
    std::int64_t delivered = 0;
    unsigned n = 0;
    for (auto _ : state) {
        // Names of the length the walk reports, allocated per notice as the walk does.
        CString* name = new CString(n % 2 ? _T("f103948_kq2x.dat") : _T("f103949_a.cpp"));
        ++n;
        delivered += SendMessageTimeoutW(hwnd, WM_FILE_FOUND, reinterpret_cast<WPARAM>(name), 0,
                                         SMTO_NORMAL, 0, nullptr);
        delete name;
    }
    if (delivered != state.iterations() ||
        g_dlg->m_nFileCount - before != static_cast<int>(state.iterations()))
        state.SkipWithError("the dialog did not count every notice");
    state.counters["notices"] =
        benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FileNotice)->UseRealTime();

// A folder notice: the dialog takes the path as its current folder and clears the list.
void BM_FolderNotice(benchmark::State& state) {
    const HWND hwnd = g_dlg->m_hWnd;
    std::int64_t delivered = 0;
    for (auto _ : state) {
        CString* path = new CString(_T("/srv/tree/d1_abc/d9_xy/d64_qwerty/d450_k3"));
        delivered += SendMessageTimeoutW(hwnd, WM_FOLDER_FOUND, reinterpret_cast<WPARAM>(path), 0,
                                         SMTO_NORMAL, 0, nullptr);
        delete path;
    }
    if (delivered != state.iterations())
        state.SkipWithError("a send failed");
    state.counters["notices"] =
        benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FolderNotice)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    CKestrowDlg dlg;
    theApp.m_pMainWnd = &dlg;
    kplat::ThreadQueue& dialogQueue = kplat::ThreadQueue::Current();
    std::thread worker;
    // Runs once the dialog exists and its loop is serving sends.
    dialogQueue.PostTask([&] {
        g_dlg = &dlg;
        worker = std::thread([&] {
            benchmark::RunSpecifiedBenchmarks();
            dialogQueue.PostTask([&] { dlg.EndDialog(IDOK); });
        });
    });
    dlg.DoModal();
    worker.join();
    theApp.m_pMainWnd = nullptr;
    benchmark::Shutdown();
    return 0;
}
