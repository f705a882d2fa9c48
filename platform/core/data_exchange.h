// Data exchange between a window object's members and its dialog's controls (CWnd::UpdateData):
// DDX_Text for texts and DDX_Control for attaching a control; there is no validation and no
// other exchange. Texts go straight into the controls' window objects (window_registry.h).
#pragma once

#include "text.h"
#include "win_types.h"

#include <atomic>
#include <cstdint>

class CWnd;

namespace kplat {
struct Window;
}

class CDataExchange {
public:
    // Looks the dialog's window up once: a refresh exchanges every bound control of it.
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate);
    BOOL m_bSaveAndValidate; // TRUE: from the controls into the members
    CWnd* m_pDlgWnd;

    // Control nIDC of the dialog, or null; null for every id once the dialog is gone (a
    // DoDataExchange may run a loop, and a loop may destroy it).
    kplat::Window* Control(int nIDC) const;

private:
    kplat::Window* m_dialog; // null when the dialog had no window of this thread
    std::uintptr_t m_hDialog;
    const std::atomic<std::uintptr_t>* m_handleRecord; // holds m_hDialog while the dialog exists
};

// Copies text between a member and control nIDC in the exchange's direction.
void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);
// Attaches rControl to control nIDC on the first exchange.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);
