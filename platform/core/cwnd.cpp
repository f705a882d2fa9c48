/*
 * Delivers window messages to C++ handler methods and ties each CWnd object to a window by a
 * handle on one side and a back pointer on the other. WindowProc records the message, OnWndMsg
 * looks for a handler in the class's message map and then in its bases' maps, and DefWindowProc
 * answers what no map claims. A handler that wants the default treatment calls Default(), which
 * reads the record WindowProc made, kept per thread. The rest forwards to the window API by
 * handle.
 */
#include "cwnd.h"

#include "data_exchange.h"
#include "default_window_proc.h"
#include "window_api.h"
#include "window_registry.h"

namespace {

// The messages being handled on this thread, innermost first, for Default(). Each lives on
// the stack of its WindowProc call.
struct CurrentMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    const CurrentMessage* outer;
};
constinit thread_local const CurrentMessage* t_current = nullptr;

// Links a message into the thread's chain for the length of a scope and restores the outer one at
// its end, so a message sent from inside a handler leaves the outer record in place afterwards.
// Not copyable, because t_current points into the object itself.
class HandlingMessage {
public:
    HandlingMessage(UINT message, WPARAM wParam, LPARAM lParam)
        : m_message{message, wParam, lParam, t_current} {
        t_current = &m_message;
    }
    ~HandlingMessage() { t_current = m_message.outer; }
    HandlingMessage(const HandlingMessage&) = delete;
    HandlingMessage& operator=(const HandlingMessage&) = delete;

private:
    CurrentMessage m_message;
};

} // namespace

// --- CCmdTarget ---

const kplat::MessageMap* CCmdTarget::GetThisMessageMap() {
    static const kplat::MessageMapEntry entries[] = {
        {0, 0, 0, kplat::HandlerSig::End, {.voidVoid = nullptr}}};
    static const kplat::MessageMap map = {nullptr, &entries[0]};
    return &map;
}

const kplat::MessageMap* CCmdTarget::GetMessageMap() const {
    return GetThisMessageMap();
}

namespace {

bool Matches(const kplat::MessageMapEntry& e, UINT message, UINT code, UINT id) {
    // Code and id count for WM_COMMAND alone; for other messages an entry matches by message
    // number whatever its code and id hold.
    return e.message == message && (message != WM_COMMAND || (e.code == code && e.id == id));
}

} // namespace

const kplat::MessageMapEntry* CCmdTarget::FindMessageEntry(UINT message, UINT code, UINT id) const {
    // The caller has tried the entry found last (OnWndMsg).
    const kplat::MessageMap* const first = GetMessageMap();
    // Goes from the most derived map towards the bases, so a derived class's entry wins over a
    // base's for the same message.
    for (const kplat::MessageMap* map = first; map; map = map->baseMap ? map->baseMap() : nullptr) {
        for (const kplat::MessageMapEntry* e = map->entries; e->sig != kplat::HandlerSig::End;
             ++e) {
            if (Matches(*e, message, code, id)) {
                // Kept in the map the search began with, even when the entry belongs to a base,
                // since that is the map OnWndMsg looks in. It is just a hint that is matched again
                // before use, so relaxed order is enough.
                first->foundLast.store(e, std::memory_order_relaxed);
                return e;
            }
        }
    }
    return nullptr;
}

LRESULT CCmdTarget::CallMessageEntry(const kplat::MessageMapEntry& e, WPARAM wParam,
                                     LPARAM lParam) {
    using kplat::HandlerSig;
    // The tag says which member of the handler union is set, so it must agree with the method's
    // real signature. Handlers that return nothing answer 0.
    switch (e.sig) {
    case HandlerSig::Lresult_WParam_LParam:
        return (this->*e.handler.lresultWParamLParam)(wParam, lParam);
    case HandlerSig::Void_Void:
        (this->*e.handler.voidVoid)();
        return 0;
    case HandlerSig::Void_Uint_LParam:
        (this->*e.handler.voidUintLParam)(static_cast<UINT>(wParam), lParam);
        return 0;
    case HandlerSig::Hcursor_Void:
        return reinterpret_cast<LRESULT>((this->*e.handler.hcursorVoid)());
    case HandlerSig::End:
        break;
    }
    return 0;
}

// --- CWnd ---

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::~CWnd() {
    if (m_hWnd) {
        // Another object may have taken the window over since; its back pointer must stay.
        if (kplat::Window* w = kplat::FromHandle(m_hWnd); w && w->wnd == this)
            w->wnd = nullptr;
    }
}

BOOL CWnd::SubclassWindow(HWND hWnd) {
    kplat::Window* w = kplat::FromHandle(hWnd);
    if (!w || m_hWnd)
        return FALSE;
    w->wnd = this;
    m_hWnd = hWnd;
    return TRUE;
}

void CWnd::WindowGone(HWND hwnd) {
    if (m_hWnd == hwnd)
        m_hWnd = nullptr;
}

HWND CWnd::Detach() {
    HWND h = m_hWnd;
    if (kplat::Window* w = kplat::FromHandle(h); w && w->wnd == this)
        w->wnd = nullptr;
    m_hWnd = nullptr;
    return h;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Must live until the handler and the default processing are done, as Default() reads it.
    const HandlingMessage handling(message, wParam, lParam);
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    // For a WM_COMMAND with wParam 0x00010002, code is 1 and id is 2.
    const UINT code = message == WM_COMMAND ? HIWORD(wParam) : 0;
    const UINT id = message == WM_COMMAND ? LOWORD(wParam) : 0;
    // The entry found last from this map first, without a call (see MessageMap::foundLast).
    const kplat::MessageMapEntry* e = GetMessageMap()->foundLast.load(std::memory_order_relaxed);
    if (!e || !Matches(*e, message, code, id))
        e = FindMessageEntry(message, code, id);
    if (e) {
        *pResult = CallMessageEntry(*e, wParam, lParam);
        return TRUE;
    }
    // Here *pResult is left unwritten, and WindowProc takes the default's answer.
    return FALSE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    kplat::Window* w = kplat::FromHandle(m_hWnd);
    return w ? kplat::DefaultWindowProc(*w, message, wParam, lParam) : 0;
}

// Passes on the innermost message of this thread with its original arguments, straight to
// DefWindowProc, so the calling handler is not entered again. Outside any message it returns 0.
LRESULT CWnd::Default() {
    if (!t_current)
        return 0;
    const CurrentMessage m = *t_current;
    return DefWindowProc(m.message, m.wParam, m.lParam);
}

void CWnd::SetWindowText(LPCTSTR lpszString) {
    ::SetWindowTextW(m_hWnd, lpszString);
}

void CWnd::GetWindowText(CString& rString) const {
    kplat::Window* w = kplat::FromHandle(m_hWnd);
    rString = w ? w->text : CString();
}

int CWnd::GetWindowTextLength() const {
    return ::GetWindowTextLengthW(m_hWnd);
}
BOOL CWnd::EnableWindow(BOOL bEnable) {
    return ::EnableWindow(m_hWnd, bEnable);
}
BOOL CWnd::IsWindowEnabled() const {
    return ::IsWindowEnabled(m_hWnd);
}

BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

CMenu* CWnd::GetSystemMenu(BOOL bRevert) const {
    return CMenu::FromHandle(::GetSystemMenu(m_hWnd, bRevert));
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(hIcon)));
}

BOOL CWnd::IsIconic() const {
    return ::IsIconic(m_hWnd);
}
void CWnd::GetClientRect(LPRECT lpRect) const {
    ::GetClientRect(m_hWnd, lpRect);
}
BOOL CWnd::DestroyWindow() {
    return ::DestroyWindow(m_hWnd);
}

void CWnd::OnPaint() {
    Default();
}
// The parameters go unused because Default() takes the arguments from the message record.
void CWnd::OnSysCommand(UINT, LPARAM) {
    Default();
}
HCURSOR CWnd::OnQueryDragIcon() {
    return reinterpret_cast<HCURSOR>(Default());
}
void CWnd::OnDestroy() {
    Default();
}

// --- CMenu ---

CMenu* CMenu::FromHandle(HMENU hMenu) {
    // One object per thread, redirected by each call with a non-null handle: after a second call
    // the first pointer refers to the second menu, so callers should use the result at once and
    // not keep it.
    thread_local CMenu temporary;
    if (!hMenu)
        return nullptr;
    temporary.m_hMenu = hMenu;
    return &temporary;
}

BOOL CMenu::AppendMenu(UINT nFlags, UINT nIDNewItem, LPCTSTR lpszNewItem) {
    return ::AppendMenuW(m_hMenu, nFlags, nIDNewItem, lpszNewItem);
}
