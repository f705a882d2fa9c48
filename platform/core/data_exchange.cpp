/*
 * Finds a dialog's control by id, then copies its text or attaches an object to it; when the
 * dialog or control is missing, the member stays as it was.
 */
#include "data_exchange.h"

#include "cwnd.h"
#include "window_registry.h"

namespace {

// Control nIDC of the exchange's dialog, or null.
kplat::Window* Control(const CDataExchange* pDX, int nIDC) {
    kplat::Window* dialog = kplat::FromHandle(pDX->m_pDlgWnd->m_hWnd);
    return dialog ? kplat::ChildById(*dialog, nIDC) : nullptr;
}

} // namespace

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
    kplat::Window* control = Control(pDX, nIDC);
    if (!control)
        return;
    if (pDX->m_bSaveAndValidate)
        value = control->text;
    else
        kplat::StoreWindowText(*control, value);
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    // UpdateData runs this repeatedly, so an object that is already attached is left alone.
    if (rControl.m_hWnd != nullptr)
        return;
    if (kplat::Window* control = Control(pDX, nIDC))
        rControl.SubclassWindow(control->handle);
}
