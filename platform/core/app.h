// The application object and the program's entry into it.
//
// This provides a subset of the original; that is intentional: the program's application object
// only starts its dialog and ends.
// - One application object: AfxGetApp gives the one constructed last, AfxGetMainWnd its
//   m_pMainWnd (the default owner of modal dialogs).
// - The entry calls InitInstance and then ExitInstance, whatever InitInstance returned: there
//   is no message loop of the application's own (no Run), idle processing or document handling.
// - SetRegistryKey only keeps the key text in m_strRegistryKey; there are no profile calls, and
//   nothing is read from or written to any store.
#pragma once

#include "cwnd.h"

class CWinApp : public CCmdTarget {
public:
    // With no name the application takes its name from the executable.
    explicit CWinApp(LPCTSTR lpszAppName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();
    virtual int ExitInstance();
    // Records the key name; nothing is ever stored under it.
    void SetRegistryKey(LPCTSTR lpszRegistryKey);
    // Help command: there is no help file, so it does nothing.
    void OnHelp();

    CWnd* m_pMainWnd = nullptr;
    CString m_strAppName;
    CString m_strRegistryKey;

    DECLARE_MESSAGE_MAP()
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();

namespace kplat {
// What the program's entry does once the view is up: InitInstance, and ExitInstance when it
// returned FALSE. Returns the exit code.
int RunApplication();
} // namespace kplat
