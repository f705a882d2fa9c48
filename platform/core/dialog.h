// Dialogs built from templates in the module's resources, and their modal runs.
//
// This provides a subset of the original; that is intentional: the program shows modal dialogs
// only, from templates of its own module, and exchanges texts only.
// - Dialogs are modal: there is no Create for a modeless one. A template must be in the
//   extended format; its controls become buttons, group boxes, edits, statics and icons, and
//   any other class becomes a static.
// - DoModal: the owner is the parent given to the constructor, else the application's main
//   window unless that is the dialog itself; it is disabled for the run and enabled again
//   afterwards, with the focus given back to where it was. DoModal sends WM_INITDIALOG (the
//   focus goes to the first enabled, visible tab stop when OnInitDialog returns TRUE), shows
//   the dialog through the view unless it has already ended, runs this thread's message loop until
//   EndDialog, destroys the window and returns EndDialog's value, or -1 when the template is
//   missing.
// - EndDialog only marks the run as ended; the loop stops once the current message returns.
// - The default OnOK reads the controls back (UpdateData(TRUE), data_exchange.h) and ends with
//   IDOK; OnCancel ends with IDCANCEL. m_nIDHelp is kept but no help is ever shown.
#pragma once

#include "cwnd.h"
#include "data_exchange.h"

#include <cstdint>
#include <functional>

using INT_PTR = std::intptr_t;

class CDialog : public CWnd {
public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    // Creates the dialog from its template, runs it modally with its owner disabled, destroys
    // its window and returns the value given to EndDialog (-1 when it could not be created).
    virtual INT_PTR DoModal();
    virtual BOOL OnInitDialog();
    void EndDialog(int nResult);

    UINT m_nIDHelp;

protected:
    // Default command handling: OK reads the controls back into the members and ends the
    // dialog; Cancel ends it.
    virtual void OnOK();
    virtual void OnCancel();

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;

private:
    LRESULT HandleInitDialog(WPARAM, LPARAM);
    bool m_bEnded = false;
    int m_nModalResult = -1;

    DECLARE_MESSAGE_MAP()
};

namespace kplat {
// Builds the dialog window and its controls from template nIDTemplate; null when missing.
HWND CreateDialogFromTemplate(UINT nIDTemplate, HWND owner, CWnd* wnd);
// Runs the calling thread's modal loop until ended() holds: sent messages, posted tasks, and,
// with a view, the view's events.
void RunModalLoop(HWND dialog, const std::function<bool()>& ended);
// The owner of a modal window: its parent, else the application's main window unless that is
// the window itself.
HWND ModalOwner(const CWnd* parent, const CWnd* self);
// Keeps a modal window's owner disabled while it lives, then enables it again and gives the
// focus back to where it was.
class DisabledOwner {
public:
    explicit DisabledOwner(HWND owner);
    ~DisabledOwner();
    DisabledOwner(const DisabledOwner&) = delete;
    DisabledOwner& operator=(const DisabledOwner&) = delete;
    HWND Handle() const { return m_owner; }

private:
    HWND m_owner;
    HWND m_previousFocus;
    bool m_disabled;
};
// Converts dialog units to pixels with the given base units, rounding to nearest.
int DialogUnitsToPixelsX(int units, int baseX);
int DialogUnitsToPixelsY(int units, int baseY);
} // namespace kplat
