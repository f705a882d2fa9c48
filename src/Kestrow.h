// The application object and the folder walker.
#pragma once

#include "framework.h"

class CKestrowApp : public CWinApp {
public:
    CKestrowApp();

    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

extern CKestrowApp theApp;

// The worker: walks the folder in the dialog's current folder, reporting every entry to the
// dialog, and calls itself for every subfolder. pParam is the CKestrowDlg.
UINT WalkFolder(LPVOID pParam);
