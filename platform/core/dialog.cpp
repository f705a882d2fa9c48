/*
 * Builds a dialog's window records from a template and runs the dialog modally. DoModal disables
 * the owner, creates the window, sends WM_INITDIALOG, shows the dialog and loops until EndDialog
 * sets m_bEnded, which the loop tests through a callback. The window is then destroyed, and the
 * owner is enabled last, when the DisabledOwner goes out of scope. Without a view the same steps
 * run, with default base units and a plain message pump.
 */
#include "dialog.h"

#include "app.h"
#include "default_window_proc.h"
#include "mnemonics.h"
#include "resources.h"
#include "pump.h"
#include "view.h"
#include "window_api.h"
#include "window_registry.h"

namespace kplat {

int DialogUnitsToPixelsX(int units, int baseX) {
    // Four horizontal units make one base width. Adding 2, half the divisor, rounds halves away
    // from zero; negatives are mirrored because integer division truncates toward zero. With base
    // 7, 50 units are 350 / 4 = 87.5 and give 88, and -50 gives -88.
    const int n = units * baseX;
    return n >= 0 ? (n + 2) / 4 : -((-n + 2) / 4);
}

int DialogUnitsToPixelsY(int units, int baseY) {
    // Eight vertical units make one base height, so half the divisor is 4: with base 14, 10 units
    // are 140 / 8 = 17.5 and give 18.
    const int n = units * baseY;
    return n >= 0 ? (n + 4) / 8 : -((-n + 4) / 8);
}

namespace {

WindowKind KindOf(const res::DialogItemTemplate& item) {
    switch (item.classAtom) {
    case res::kClassButton:
        // The type is a number within the style's low bits, not a flag, so it must be masked out
        // and compared whole.
        return (item.style & BS_TYPEMASK) == BS_GROUPBOX ? WindowKind::GroupBox
                                                         : WindowKind::Button;
    case res::kClassEdit:
        return WindowKind::Edit;
    case res::kClassStatic:
        return (item.style & SS_TYPEMASK) == SS_ICON ? WindowKind::Icon : WindowKind::Static;
    default:
        return WindowKind::Static;
    }
}

bool Contains(const RECT& outer, const RECT& inner) {
    return inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top &&
           inner.bottom <= outer.bottom;
}

// An edit's accessible name: a string resource with the control's id when there is one (for
// edits that no group box frames), else the title of the group box around it.
void NameEdits(Window& dialog) {
    for (Window* c : dialog.children) {
        if (c->kind != WindowKind::Edit)
            continue;
        // Controls without an id carry -1 and go straight to the group box search.
        if (c->id > 0)
            if (auto text = res::LoadStringResource(static_cast<UINT>(c->id))) {
                c->accessibleName = *text;
                continue;
            }
        // The first group box that fully encloses the edit wins; touching edges count as inside.
        // Both rectangles are in dialog units relative to the dialog.
        for (Window* g : dialog.children)
            if (g->kind == WindowKind::GroupBox && Contains(g->dluRect, c->dluRect)) {
                c->accessibleName = WithoutMnemonics(g->text.View());
                break;
            }
    }
}

RECT ToPixels(RECT dlu, int bx, int by) {
    RECT r;
    r.left = DialogUnitsToPixelsX(dlu.left, bx);
    r.top = DialogUnitsToPixelsY(dlu.top, by);
    r.right = DialogUnitsToPixelsX(dlu.right, bx);
    r.bottom = DialogUnitsToPixelsY(dlu.bottom, by);
    return r;
}

} // namespace

HWND CreateDialogFromTemplate(UINT nIDTemplate, HWND owner, CWnd* wnd) {
    const std::optional<res::DialogTemplate> t = res::LoadDialogTemplate(nIDTemplate);
    if (!t)
        return nullptr;
    int bx = 7, by = 14; // DejaVu Sans 9 at 96 dpi, the headless default
    if (View* v = CurrentView())
        v->BaseUnits(bx, by);
    Window& dlg = CreateWindowObject(WindowKind::Dialog, nullptr);
    dlg.classProc = &DefaultWindowProc;
    dlg.style = t->style;
    dlg.exStyle = t->exStyle;
    dlg.text = t->caption;
    dlg.owner = owner;
    dlg.dluRect = {t->x, t->y, t->x + t->cx, t->y + t->cy};
    // The dialog's pixel rectangle holds its size only, starting at 0,0; the template's position
    // stays in dluRect.
    dlg.pixelRect = ToPixels({0, 0, t->cx, t->cy}, bx, by);
    if (t->style & WS_SYSMENU)
        dlg.sysMenu = std::make_unique<SystemMenu>();
    for (const res::DialogItemTemplate& item : t->items) {
        Window& c = CreateWindowObject(KindOf(item), &dlg);
        c.classProc = &DefaultWindowProc;
        c.style = item.style;
        c.exStyle = item.exStyle;
        c.id = item.ControlId();
        c.text = item.text;
        c.iconOrdinal = item.textOrdinal;
        c.enabled = (item.style & WS_DISABLED) == 0;
        c.visible = (item.style & WS_VISIBLE) != 0;
        c.dluRect = {item.x, item.y, item.x + item.cx, item.y + item.cy};
        c.pixelRect = ToPixels(c.dluRect, bx, by);
    }
    // Runs after all controls exist, because a group box may follow its edits in the template.
    NameEdits(dlg);
    if (wnd) {
        // Sets both sides of the link directly, as SubclassWindow would. DoModal needs it in place
        // before it sends WM_INITDIALOG.
        dlg.wnd = wnd;
        wnd->m_hWnd = dlg.handle;
    }
    return dlg.handle;
}

void RunModalLoop(HWND dialog, const std::function<bool()>& ended) {
    Window* w = FromHandle(dialog);
    if (!w)
        return;
    // A view brings its own loop, which must watch ended() itself; the pump below serves runs
    // without one.
    if (View* v = CurrentView()) {
        v->RunModalLoop(*w, ended);
        return;
    }
    PumpUntil(ended, PostedTasks::Run);
}

HWND ModalOwner(const CWnd* parent, const CWnd* self) {
    if (parent)
        return parent->m_hWnd;
    const CWnd* main = AfxGetMainWnd();
    return main && main != self ? main->m_hWnd : nullptr;
}

// Notes the focus before the owner is disabled. m_disabled is set only if the owner was enabled,
// so with nested dialogs the inner one does not enable an owner that an outer one disabled.
DisabledOwner::DisabledOwner(HWND owner)
    : m_owner(owner), m_previousFocus(::GetFocus()), m_disabled(owner && ::IsWindowEnabled(owner)) {
    if (m_disabled)
        ::EnableWindow(m_owner, FALSE);
}

DisabledOwner::~DisabledOwner() {
    // The owner or the focused window may have been destroyed during the run, so each is checked.
    // The owner is enabled first so that it can take the focus again.
    if (m_disabled && IsWindow(m_owner)) {
        ::EnableWindow(m_owner, TRUE);
        if (IsWindow(m_previousFocus))
            ::SetFocus(m_previousFocus);
    }
}

} // namespace kplat

// --- CDialog ---

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_MESSAGE(WM_INITDIALOG, &CDialog::HandleInitDialog)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDHelp(nIDTemplate), m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() {
    // CWnd's destructor would only unlink the window and leave it alive. DoModal clears m_hWnd
    // after a finished run, so this acts only on a window still attached.
    if (m_hWnd)
        DestroyWindow();
}

BOOL CDialog::OnInitDialog() {
    // Fills the controls from the members and lets DDX_Control attach its objects, so an override
    // should call this base version before using attached controls.
    UpdateData(FALSE);
    return TRUE;
}

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) {
    const BOOL focusDefault = OnInitDialog();
    // An override that has placed the focus itself returns FALSE to keep it there.
    if (focusDefault) {
        if (kplat::Window* w = kplat::FromHandle(m_hWnd)) {
            for (kplat::Window* c : w->children) {
                if ((c->style & WS_TABSTOP) && c->enabled && c->visible) {
                    ::SetFocus(c->handle);
                    break;
                }
            }
        }
    }
    return focusDefault;
}

void CDialog::EndDialog(int nResult) {
    m_nModalResult = nResult;
    m_bEnded = true;
}

void CDialog::OnOK() {
    // Must come before the end of the run, while the controls still exist to be read.
    UpdateData(TRUE);
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

INT_PTR CDialog::DoModal() {
    // Declared first so that it is destroyed last: the owner becomes enabled only after the
    // dialog's window is gone.
    const kplat::DisabledOwner owner(kplat::ModalOwner(m_pParentWnd, this));

    // Resets what an earlier run left behind, so the same object can be run again; -1 remains the
    // result if creation fails.
    m_bEnded = false;
    m_nModalResult = -1;
    HWND hwnd = kplat::CreateDialogFromTemplate(m_nIDTemplate, owner.Handle(), this);
    if (hwnd) {
        SendMessage(WM_INITDIALOG, 0, 0);
        // OnInitDialog may already have called EndDialog; the dialog is then never shown, and the
        // loop starts with its end condition true.
        if (kplat::View* v = kplat::CurrentView(); v && !m_bEnded)
            if (kplat::Window* w = kplat::FromHandle(hwnd))
                v->DialogCreated(*w);
        kplat::RunModalLoop(hwnd, [this] { return m_bEnded; });
        ::DestroyWindow(hwnd);
        m_hWnd = nullptr;
    }
    return m_nModalResult;
}
