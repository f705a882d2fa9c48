/*
 * Ties an exchange to one dialog window, whose controls the DDX functions look up by id to copy
 * text or attach window objects.
 */
#include "data_exchange.h"

#include "cwnd.h"
#include "window_registry.h"

CDataExchange::CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
    : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {
    const HWND hwnd = pDlgWnd ? pDlgWnd->m_hWnd : nullptr;
    m_dialog = kplat::FromHandle(hwnd);
    m_hDialog = reinterpret_cast<std::uintptr_t>(hwnd);
    m_handleRecord = &kplat::HandleRecord(hwnd);
}

kplat::Window* CDataExchange::Control(int nIDC) const {
    // The record is compared before m_dialog is dereferenced, because that pointer may dangle once
    // the dialog is destroyed mid-exchange.
    if (!m_dialog || m_handleRecord->load(std::memory_order_relaxed) != m_hDialog)
        return nullptr;
    return kplat::ChildById(*m_dialog, nIDC);
}

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
    kplat::Window* control = pDX->Control(nIDC);
    // Without the control, value keeps its old text.
    if (!control)
        return;
    if (pDX->m_bSaveAndValidate)
        value = control->text;
    else
        kplat::StoreWindowText(*control, value);
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    // Later exchanges stop here, so an attached object is not subclassed again.
    if (rControl.m_hWnd != nullptr)
        return;
    if (kplat::Window* control = pDX->Control(nIDC))
        rControl.SubclassWindow(control->handle);
}
