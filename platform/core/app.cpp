/*
 * Keeps a plain pointer to the current application object, set in the constructor and cleared in
 * the destructor, through which RunApplication and the accessors reach it.
 */
#include "app.h"

#include "utf.h"

#include <cerrno>

namespace {
CWinApp* g_app = nullptr;
}

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCTSTR lpszAppName) {
    if (lpszAppName)
        m_strAppName = lpszAppName;
    else
        m_strAppName = CString(kplat::DecodeFileName(program_invocation_short_name));
    g_app = this;
}

CWinApp::~CWinApp() {
    // An object constructed later has taken over the pointer, and its registration must survive
    // this one's end.
    if (g_app == this)
        g_app = nullptr;
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}
int CWinApp::ExitInstance() {
    return 0;
}
void CWinApp::SetRegistryKey(LPCTSTR lpszRegistryKey) {
    m_strRegistryKey = lpszRegistryKey;
}
void CWinApp::OnHelp() {}

CWinApp* AfxGetApp() {
    return g_app;
}
CWnd* AfxGetMainWnd() {
    return g_app ? g_app->m_pMainWnd : nullptr;
}

namespace kplat {

int RunApplication() {
    CWinApp* app = AfxGetApp();
    if (!app)
        return 1;
    // FALSE alone does not change the exit code: with the base ExitInstance it is still 0.
    if (!app->InitInstance())
        return app->ExitInstance();
    // A program that wants its own message loop would run it here; none of ours does.
    return app->ExitInstance();
}

} // namespace kplat
