#include "Kestrow.h"

#include "KestrowDlg.h"

BEGIN_MESSAGE_MAP(CKestrowApp, CWinApp)
ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CKestrowApp::CKestrowApp() = default;

CKestrowApp theApp;

BOOL CKestrowApp::InitInstance() {
    INITCOMMONCONTROLSEX InitCtrls;
    InitCtrls.dwSize = sizeof(InitCtrls);
    InitCtrls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&InitCtrls);

    CWinApp::InitInstance();

    // Kept for its name only: nothing is stored under it.
    SetRegistryKey(_T("Local AppWizard-Generated Applications"));

    CKestrowDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;

    return FALSE;
}

UINT WalkFolder(LPVOID pParam) {
    CKestrowDlg* pDlg = static_cast<CKestrowDlg*>(pParam);

    // The events and the window stay the same for the whole run. Each level reads them once:
    // the dialog thread writes the members beside them on every notice, and reading them per
    // entry would pull those cache lines across for nothing.
    HANDLE hStopEvent = pDlg->m_pStopEvent->m_hObject;
    HANDLE hRootEvent = pDlg->m_pRootEvent->m_hObject;
    HWND hWnd = pDlg->m_hWnd;

    // The first level of a run finds the root event reset and claims it.
    BOOL bRoot = FALSE;
    if (WaitForSingleObject(hRootEvent, 0) == WAIT_TIMEOUT) {
        bRoot = TRUE;
        SetEvent(hRootEvent);
    }

    // The pattern is made from the current folder for FindFile alone: a level that kept it
    // would hold a copy of its whole path, and a deep tree would need memory growing with the
    // square of its depth.
    CFileFind finder;
    BOOL bWorking = finder.FindFile(pDlg->m_strCurrentFolder + _T("\\*.*"), 0);
    while (bWorking) {
        if (WaitForSingleObject(hStopEvent, 0) == WAIT_OBJECT_0)
            return 0;

        bWorking = finder.FindNextFileW();

        if (!finder.MatchesMask(FILE_ATTRIBUTE_DIRECTORY)) {
            CString* pName = new CString(finder.GetFileName());
            SendMessageTimeoutW(hWnd, WM_FILE_FOUND, reinterpret_cast<WPARAM>(pName), 0,
                                SMTO_NORMAL, 0, nullptr);
            delete pName;
        } else if (!finder.IsDots()) {
            CString* pPath = new CString(finder.GetFilePath());
            const LRESULT sent = SendMessageTimeoutW(
                hWnd, WM_FOLDER_FOUND, reinterpret_cast<WPARAM>(pPath), 0, SMTO_NORMAL, 0, nullptr);
            delete pPath;
            // An unhandled folder notice left the current folder as it was: descending would
            // walk the same folder again.
            if (sent)
                WalkFolder(pParam);
        }
    }

    if (bRoot) {
        SetEvent(hStopEvent);
        SendMessageTimeoutW(hWnd, WM_SEARCH_DONE, 0, 0, SMTO_NORMAL, 0, nullptr);
    }
    return 0;
}
