#include "KestrowDlg.h"

#include "Kestrow.h"

// --- CAboutDlg ---

CAboutDlg::CAboutDlg() : CDialog(CAboutDlg::IDD) {}

void CAboutDlg::DoDataExchange(CDataExchange*) {}

BEGIN_MESSAGE_MAP(CAboutDlg, CDialog)
END_MESSAGE_MAP()

// --- CKestrowDlg ---

CKestrowDlg::CKestrowDlg()
    : CDialog(CKestrowDlg::IDD, nullptr), m_hIcon(nullptr), m_pStopEvent(nullptr),
      m_pRootEvent(nullptr), m_nFileCount(0), m_nFolderCount(0) {
    m_pStopEvent = new CEvent(FALSE, TRUE, nullptr, nullptr);
    m_pRootEvent = new CEvent(FALSE, TRUE, nullptr, nullptr);
    m_pStopEvent->SetEvent();
    m_pRootEvent->SetEvent();

    HINSTANCE hInst = AfxFindResourceHandle(MAKEINTRESOURCE(IDI_MAIN_ICON), RT_GROUP_ICON);
    m_hIcon = LoadIconW(hInst, MAKEINTRESOURCEW(IDI_MAIN_ICON));
}

CKestrowDlg::~CKestrowDlg() {
    // The worker reads the events: it must be gone before they are.
    EndWorker();
    if (m_pRootEvent)
        delete m_pRootEvent;
    if (m_pStopEvent)
        delete m_pStopEvent;
}

void CKestrowDlg::DoDataExchange(CDataExchange* pDX) {
    // Reading the controls back (the OK command) replaces the current folder: the worker that
    // reads it must have ended first.
    if (pDX->m_bSaveAndValidate)
        EndWorker();
    DDX_Text(pDX, IDC_FILE_LIST, m_strFileList);
    DDX_Text(pDX, IDC_CURRENT_FOLDER, m_strCurrentFolder);
    DDX_Control(pDX, IDC_SET_FOLDER, m_btnSetFolder);
    DDX_Control(pDX, IDC_GO, m_btnGo);
    DDX_Text(pDX, IDC_STARTING_FOLDER, m_strStartingFolder);
    DDX_Text(pDX, IDC_FOLDER_COUNT, m_strFolderCount);
    DDX_Text(pDX, IDC_FILE_COUNT, m_strFileCount);
}

BEGIN_MESSAGE_MAP(CKestrowDlg, CDialog)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_MESSAGE(WM_FILE_FOUND, &CKestrowDlg::OnFileFound)
ON_MESSAGE(WM_FOLDER_FOUND, &CKestrowDlg::OnFolderFound)
ON_MESSAGE(WM_SEARCH_DONE, &CKestrowDlg::OnSearchDone)
ON_BN_CLICKED(IDC_GO, &CKestrowDlg::OnBnClickedGo)
ON_BN_CLICKED(IDC_SET_FOLDER, &CKestrowDlg::OnBnClickedSetFolder)
ON_WM_DESTROY()
END_MESSAGE_MAP()

BOOL CKestrowDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    CMenu* pSysMenu = GetSystemMenu(FALSE);
    if (pSysMenu != nullptr) {
        CString strAboutMenu;
        strAboutMenu.LoadString(IDS_ABOUT_MENU);
        if (!strAboutMenu.IsEmpty()) {
            pSysMenu->AppendMenu(MF_SEPARATOR);
            pSysMenu->AppendMenu(MF_STRING, IDM_ABOUT, strAboutMenu);
        }
    }

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    m_btnGo.EnableWindow(FALSE);

    return TRUE;
}

void CKestrowDlg::OnSysCommand(UINT nID, LPARAM lParam) {
    if ((nID & 0xFFF0) == IDM_ABOUT) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else {
        CDialog::OnSysCommand(nID, lParam);
    }
}

void CKestrowDlg::OnPaint() {
    if (IsIconic()) {
        CPaintDC dc(this);

        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);

        int cxIcon = GetSystemMetrics(SM_CXICON);
        int cyIcon = GetSystemMetrics(SM_CYICON);
        RECT rect;
        GetClientRect(&rect);
        int x = (rect.right - rect.left - cxIcon + 1) / 2;
        int y = (rect.bottom - rect.top - cyIcon + 1) / 2;

        dc.DrawIcon(x, y, m_hIcon);
    } else {
        CDialog::OnPaint();
    }
}

HCURSOR CKestrowDlg::OnQueryDragIcon() {
    return static_cast<HCURSOR>(m_hIcon);
}

LRESULT CKestrowDlg::OnFolderFound(WPARAM wParam, LPARAM) {
    CString strPath = *reinterpret_cast<CString*>(wParam);
    m_strCurrentFolder = strPath;
    m_nFolderCount++;
    m_strFolderCount.Format(_T("%d"), m_nFolderCount);
    m_strFileList.Empty();
    return 0;
}

LRESULT CKestrowDlg::OnFileFound(WPARAM wParam, LPARAM) {
    const CString& strName = *reinterpret_cast<CString*>(wParam);
    m_nFileCount++;
    m_strFileCount.Format(_T("%d"), m_nFileCount);
    // Newest on top, each name followed by a line break; at most 200 code units kept.
    m_strFileList = (strName + _T("\r\n") + m_strFileList).Left(200);
    UpdateData(FALSE);
    return 0;
}

LRESULT CKestrowDlg::OnSearchDone(WPARAM, LPARAM) {
    m_btnGo.SetWindowTextW(_T("Go"));
    // Folder notices do not refresh, and a run may report no file at all: show the exact totals
    // and the folder entered last once, so that they stay on display until the next action.
    m_strFolderCount.Format(_T("%d"), m_nFolderCount);
    m_strFileCount.Format(_T("%d"), m_nFileCount);
    UpdateData(FALSE);
    m_strFileList.Empty();
    m_strFolderCount.Empty();
    m_strFileCount.Empty();
    m_strCurrentFolder.Empty();
    m_btnSetFolder.EnableWindow(TRUE);
    return 0;
}

void CKestrowDlg::OnBnClickedGo() {
    if (WaitForSingleObject(m_pStopEvent->m_hObject, 0) == WAIT_OBJECT_0) {
        // A cancelled walk may still be on its way out; its late notices must not touch this
        // run.
        EndWorker();

        m_nFolderCount = 0;
        m_nFileCount = 0;
        m_btnGo.SetWindowTextW(_T("Cancel"));
        ResetEvent(m_pRootEvent->m_hObject);
        m_strCurrentFolder = m_strStartingFolder;
        ResetEvent(m_pStopEvent->m_hObject);
        AfxBeginThread(WalkFolder, this, THREAD_PRIORITY_LOWEST, 0, 0, nullptr);
        m_btnSetFolder.EnableWindow(FALSE);
        UpdateData(FALSE);
    } else {
        m_btnGo.SetWindowTextW(_T("Go"));
        SetEvent(m_pRootEvent->m_hObject);
        SetEvent(m_pStopEvent->m_hObject);
        m_btnSetFolder.EnableWindow(TRUE);
        UpdateData(FALSE);
    }
}

void CKestrowDlg::OnBnClickedSetFolder() {
    CFileDialog dlgFile(TRUE, nullptr, _T("_"), 0, _T("_"), nullptr, 0, FALSE);
    dlgFile.DoModal();

    EndWorker();

    m_strFileList.Empty();
    m_strFolderCount.Empty();
    m_strFileCount.Empty();
    m_strStartingFolder.Empty();
    m_strCurrentFolder.Empty();

    m_strCurrentFolder = dlgFile.GetPathName();
    // The proposed name confirmed at the top of the file system gives "/_": the separator left
    // is the root folder itself and stays.
    if (m_strCurrentFolder == _T("/_"))
        m_strCurrentFolder = _T("/");
    else
        m_strCurrentFolder = m_strCurrentFolder.Left(m_strCurrentFolder.GetLength() - 2);
    m_strStartingFolder = m_strCurrentFolder;

    if (!m_strStartingFolder.IsEmpty())
        m_btnGo.EnableWindow(TRUE);

    UpdateData(FALSE);
}

void CKestrowDlg::OnDestroy() {
    // The window goes after this: no worker may outlive it.
    EndWorker();
    CDialog::OnDestroy();
}

void CKestrowDlg::EndWorker() {
    if (m_pStopEvent)
        SetEvent(m_pStopEvent->m_hObject);
    // A worker stuck in the file system (a dead mount) is left behind after a short grace
    // instead of freezing the window; from then on it touches nothing of this dialog.
    kplat::WaitForThreadsStartedWith(this, kplat::StuckWorker::GiveUp);
}
