// Data exchange between a window object's members and its dialog's controls (CWnd::UpdateData):
// DDX_Text for texts and DDX_Control for attaching a control; there is no validation and no
// other exchange. Texts go straight into the controls' window objects (window_registry.h).
#pragma once

#include "text.h"
#include "win_types.h"

class CWnd;

class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
        : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
    BOOL m_bSaveAndValidate; // TRUE: from the controls into the members
    CWnd* m_pDlgWnd;
};

// Copies text between a member and control nIDC in the exchange's direction.
void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);
// Attaches rControl to control nIDC on the first exchange.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);
