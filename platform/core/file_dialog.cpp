/*
 * Asks for one path by taking the prepared answer if this thread has one, otherwise the current
 * view's picker, and gives Cancel when there is neither.
 */
#include "file_dialog.h"

#include "app.h"
#include "view.h"
#include "window_api.h"
#include "window_registry.h"

namespace {
// Per thread: an answer serves only a dialog opened on the thread that set it.
thread_local kplat::FileDialogAnswer t_nextAnswer;
}

namespace kplat {
void SetNextFileDialogAnswer(FileDialogAnswer answer) {
    t_nextAnswer = std::move(answer);
}
} // namespace kplat

CFileDialog::CFileDialog(BOOL, LPCTSTR, LPCTSTR lpszFileName, DWORD dwFlags, LPCTSTR lpszFilter,
                         CWnd* pParentWnd, DWORD dwSize, BOOL)
    : m_ofn{dwSize ? dwSize : static_cast<DWORD>(sizeof(OPENFILENAMEW)), dwFlags},
      m_strPathName(lpszFileName), m_strFilter(lpszFilter), m_pParentWnd(pParentWnd) {}

INT_PTR CFileDialog::DoModal() {
    std::optional<std::u16string> chosen;
    {
        const kplat::DisabledOwner owner(kplat::ModalOwner(m_pParentWnd, nullptr));
        if (t_nextAnswer) {
            kplat::FileDialogAnswer answer = std::move(t_nextAnswer);
            // Emptied before the call, so the answer serves one dialog and another set while it
            // runs is kept for the next.
            t_nextAnswer = nullptr;
            chosen = answer();
        } else if (kplat::View* v = kplat::CurrentView()) {
            chosen = v->RunOpenFileDialog(kplat::FromHandle(owner.Handle()), m_strPathName.Str());
        }
    }
    if (!chosen)
        return IDCANCEL;
    m_strPathName = CString(std::u16string_view(*chosen));
    return IDOK;
}
