// The open-file dialog: the user moves to a folder and confirms a file name there, which need
// not exist.
//
// This provides a subset of the original; that is intentional: the program only asks for one
// path to open.
// - The constructor keeps the initial file name and the parent; the open/save choice, the
//   default extension, the filter and the style are not used, and the flags and size only fill
//   m_ofn. The view shows its own picker (the desktop's dialog is never used); without a view
//   and without an answer set for tests, DoModal gives IDCANCEL at once.
// - One path only: no multiple selection, no GetFileName or GetFolderPath.
#pragma once

#include "dialog.h"

#include <functional>
#include <optional>
#include <string>

struct OPENFILENAMEW {
    DWORD lStructSize;
    DWORD Flags;
};

class CFileDialog {
public:
    CFileDialog(BOOL bOpenFileDialog, LPCTSTR lpszDefExt = nullptr, LPCTSTR lpszFileName = nullptr,
                DWORD dwFlags = 0, LPCTSTR lpszFilter = nullptr, CWnd* pParentWnd = nullptr,
                DWORD dwSize = 0, BOOL bVistaStyle = TRUE);
    // IDOK when a name was confirmed, IDCANCEL otherwise. The owner (the parent, or else the
    // application's main window) is disabled while the dialog is open.
    INT_PTR DoModal();
    // After OK the confirmed full path; after Cancel the initial file name.
    CString GetPathName() const { return m_strPathName; }

    OPENFILENAMEW m_ofn;

private:
    CString m_strPathName;
    CString m_strFilter;
    CWnd* m_pParentWnd;
};

namespace kplat {
// The answer the next file dialog gives without showing anything: a path, or nothing for
// Cancel. The function runs where the dialog would be open (the owner is disabled then).
using FileDialogAnswer = std::function<std::optional<std::u16string>()>;
void SetNextFileDialogAnswer(FileDialogAnswer answer);
} // namespace kplat
