// The About box and the main dialog, which holds all state of a run.
#pragma once

#include "framework.h"
#include "resource.h"

// Notices from the worker to the dialog.
constexpr UINT WM_FOLDER_FOUND = WM_APP + 1; // wParam: CString* full path of the folder
constexpr UINT WM_FILE_FOUND = WM_APP + 2;   // wParam: CString* name of the file
constexpr UINT WM_SEARCH_DONE = WM_APP + 3;  // the walk is complete

class CAboutDlg : public CDialog {
public:
    CAboutDlg();

    enum { IDD = IDD_ABOUT_DIALOG };

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* pDX) override;
};

class CKestrowDlg : public CDialog {
public:
    CKestrowDlg();
    ~CKestrowDlg() override;

    enum { IDD = IDD_MAIN_DIALOG };

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

public:
    HICON m_hIcon;
    CString m_strFileList;
    CString m_strCurrentFolder;
    CButton m_btnSetFolder;
    CButton m_btnGo;
    CString m_strStartingFolder;
    CString m_strFolderCount;
    CString m_strFileCount;
    CEvent* m_pStopEvent;
    CEvent* m_pRootEvent;
    int m_nFileCount;
    int m_nFolderCount;

    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    LRESULT OnFileFound(WPARAM wParam, LPARAM lParam);
    LRESULT OnFolderFound(WPARAM wParam, LPARAM lParam);
    LRESULT OnSearchDone(WPARAM wParam, LPARAM lParam);
    void OnBnClickedGo();
    void OnBnClickedSetFolder();
    void OnDestroy();

private:
    // Ends the walk that may still be running (a cancelled one that has not reached its next
    // stop test, or a finished one whose completion notice is on its way), handling its notices
    // meanwhile. Runs before anything replaces the current folder or the window goes. A worker
    // blocked in the file system is not waited for beyond a short grace: it is left inert.
    void EndWorker();
};
