/*
 * Drives the dialog without a view and records what its worker reports. The message map routes the
 * three notices through recording handlers, which log, call the real handler and then the test's
 * hook. A walk is started by a task posted before the modal call, and that task pumps until the
 * workers have ended before closing the dialog. An independent recursive listing builds the
 * sequence to compare with.
 */
#include "support/dialog_driver.h"

#include "Kestrow.h"
#include "input.h"
#include "pump.h"
#include "thread_queue.h"
#include "utf.h"
#include "window_registry.h"

#include <dirent.h>
#include <sys/stat.h>

// One line for each notice, so a folder /t/a, its file x and the end read "D:/t/a", "F:x" and
// "DONE".
std::string Describe(const std::vector<Notice>& notices) {
    std::string out;
    for (const Notice& n : notices) {
        out += n.kind == Notice::Folder ? "D:" : n.kind == Notice::File ? "F:" : "DONE";
        out += kplat::EncodeFileName(n.text);
        out += "\n";
    }
    return out;
}

BEGIN_MESSAGE_MAP(RecordingDlg, CKestrowDlg)
ON_MESSAGE(WM_FILE_FOUND, &RecordingDlg::RecFileFound)
ON_MESSAGE(WM_FOLDER_FOUND, &RecordingDlg::RecFolderFound)
ON_MESSAGE(WM_SEARCH_DONE, &RecordingDlg::RecSearchDone)
END_MESSAGE_MAP()

LRESULT RecordingDlg::RecFileFound(WPARAM wParam, LPARAM lParam) {
    // The text is copied before the real handler gets the pointer, so the record does not depend
    // on what the handler does with the string.
    notices.push_back({Notice::File, reinterpret_cast<CString*>(wParam)->Str()});
    const LRESULT r = OnFileFound(wParam, lParam);
    // The hook receives a reference into notices, good only until another notice is appended.
    if (onNotice)
        onNotice(*this, notices.back());
    return r;
}

LRESULT RecordingDlg::RecFolderFound(WPARAM wParam, LPARAM lParam) {
    notices.push_back({Notice::Folder, reinterpret_cast<CString*>(wParam)->Str()});
    const LRESULT r = OnFolderFound(wParam, lParam);
    if (onNotice)
        onNotice(*this, notices.back());
    return r;
}

LRESULT RecordingDlg::RecSearchDone(WPARAM wParam, LPARAM lParam) {
    notices.push_back({Notice::Done, {}});
    const LRESULT r = OnSearchDone(wParam, lParam);
    if (onNotice)
        onNotice(*this, notices.back());
    return r;
}

void RecordingDlg::ClickGo() {
    kplat::ClickButton(GetDlgItem(m_hWnd, IDC_GO));
}

void RecordingDlg::WaitForWorker() {
    Watchdog dog(std::chrono::seconds(60), "worker");
    kplat::WaitForThreadsStartedWith(static_cast<CKestrowDlg*>(this));
}

std::u16string RecordingDlg::ControlText(int id) const {
    kplat::Window* w = kplat::FromHandle(GetDlgItem(m_hWnd, id));
    return w ? w->text.Str() : std::u16string();
}

bool RecordingDlg::ControlEnabled(int id) const {
    return ::IsWindowEnabled(GetDlgItem(m_hWnd, id)) != FALSE;
}

void PumpFor(std::chrono::nanoseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    kplat::Pump(
        [until]() -> std::optional<std::chrono::nanoseconds> {
            // Worked out afresh on each call: with d at 50 ms, a call 20 ms in returns 30 ms, and
            // one at 50 ms or later returns nullopt.
            const auto left = until - std::chrono::steady_clock::now();
            if (left <= left.zero())
                return std::nullopt;
            return left;
        },
        kplat::PostedTasks::Leave);
}

INT_PTR RunModal(CDialog& dlg, const std::function<void()>& script, std::chrono::seconds limit) {
    Watchdog dog(limit, "modal dialog");
    // As the application's start-up does: the dialog is the main window while it runs.
    theApp.m_pMainWnd = &dlg;
    // Posted first because DoModal does not return until the dialog has ended; the modal loop then
    // picks the task up.
    kplat::ThreadQueue::Current().PostTask(script);
    const INT_PTR result = dlg.DoModal();
    theApp.m_pMainWnd = nullptr;
    return result;
}

void WalkWith(RecordingDlg& dlg, const std::u16string& folder, const std::function<void()>& atEnd) {
    RunModal(dlg, [&] {
        dlg.m_strStartingFolder = CString(std::u16string_view(folder));
        // The folder was set directly in the member, not through the folder button, so Go is
        // enabled by hand before the click.
        dlg.m_btnGo.EnableWindow(TRUE);
        dlg.ClickGo();
        dlg.WaitForWorker();
        if (atEnd)
            atEnd();
        dlg.EndDialog(IDOK);
    });
}

namespace {

// Lists depth first: a folder's notice comes right before those of its contents. If /t lists a,
// holding x, and then b, the result is folder /t/a, file x, file b. An unreadable folder adds
// nothing beyond its own notice.
void ReferenceLevel(const std::string& folder, std::vector<Notice>& out) {
    DIR* d = opendir(folder.c_str());
    if (!d)
        return;
    std::vector<std::pair<std::string, bool>> entries;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        struct stat st {};
        // lstat does not follow links, so a link to a folder counts as a file and is not entered;
        // so does an entry whose lstat fails.
        const bool isDir = lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        entries.emplace_back(name, isDir);
    }
    // Closed before descending, so a deep tree holds one directory stream open at a time.
    closedir(d);
    for (auto& [name, isDir] : entries) {
        if (!isDir) {
            out.push_back({Notice::File, kplat::DecodeFileName(name)});
        } else if (name != "." && name != "..") {
            out.push_back({Notice::Folder, kplat::DecodeFileName(folder + "/" + name)});
            ReferenceLevel(folder + "/" + name, out);
        }
    }
}

} // namespace

std::vector<Notice> ReferenceNotices(const std::string& folder) {
    std::vector<Notice> out;
    ReferenceLevel(folder, out);
    out.push_back({Notice::Done, {}});
    return out;
}

std::u16string U16(const std::string& ascii) {
    return kplat::DecodeFileName(ascii);
}
