// Drives the main dialog on the headless core: a recording dialog that logs every notice it
// handles (and can act inside a handler), the loop that runs it, and a watchdog for every wait.
#pragma once

#include "support/watchdog.h"

#include "KestrowDlg.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct Notice {
    enum Kind { Folder, File, Done } kind;
    std::u16string text; // the payload: a folder's path or a file's name
    bool operator==(const Notice&) const = default;
};
std::string Describe(const std::vector<Notice>& notices);

// The main dialog with every notice recorded before it is handled; onNotice runs right after
// the real handler, on the dialog thread, while the worker waits in its send.
class RecordingDlg : public CKestrowDlg {
public:
    std::vector<Notice> notices;
    std::function<void(RecordingDlg&, const Notice&)> onNotice;

    LRESULT RecFileFound(WPARAM wParam, LPARAM lParam);
    LRESULT RecFolderFound(WPARAM wParam, LPARAM lParam);
    LRESULT RecSearchDone(WPARAM wParam, LPARAM lParam);

    // Presses Go or Cancel the way a click does.
    void ClickGo();
    // Handles the dialog thread's sent messages until every worker of this dialog has ended.
    void WaitForWorker();
    // Window text of a control, exactly.
    std::u16string ControlText(int id) const;
    bool ControlEnabled(int id) const;

    DECLARE_MESSAGE_MAP()
};

// Lets a walk go on for about d: handles the dialog thread's sent messages and runs its workers'
// fibers, but not its posted tasks (the script that calls it is one).
void PumpFor(std::chrono::nanoseconds d);

// Runs dlg modally on this thread; script runs inside its loop and must end the dialog.
// Returns what DoModal returned.
INT_PTR RunModal(CDialog& dlg, const std::function<void()>& script,
                 std::chrono::seconds limit = std::chrono::seconds(60));

// A walk of folder from start to end through the dialog: sets the starting folder, presses
// Go and waits for the worker; then runs atEnd, while the window still exists. The notices are
// left in dlg.notices.
void WalkWith(RecordingDlg& dlg, const std::u16string& folder,
              const std::function<void()>& atEnd = nullptr);

// The notices a correct walk of folder produces, from a reference walk with opendir/readdir
// in the file system's order.
std::vector<Notice> ReferenceNotices(const std::string& folder);

std::u16string U16(const std::string& ascii);
