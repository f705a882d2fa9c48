/*
 * Records the icons drawn through a paint context and, when a painter was set for that window,
 * also hands them to the current view. Painter and last record are thread-local, so setting the
 * painter, painting and reading the record belong on one thread.
 */
#include "gdi.h"

#include "view.h"
#include "window_api.h"

namespace {
thread_local HWND t_painterWindow = nullptr;
thread_local void* t_painter = nullptr;
thread_local std::vector<kplat::DrawnIcon> t_lastRecord;
} // namespace

namespace kplat {

void SetViewPainter(HWND hwnd, void* painter) {
    t_painterWindow = hwnd;
    t_painter = painter;
}

const std::vector<DrawnIcon>& LastPaintRecord() {
    return t_lastRecord;
}

} // namespace kplat

BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon) {
    auto* pc = reinterpret_cast<kplat::PaintContext*>(hDC);
    if (!pc || !hIcon)
        return FALSE;
    pc->drawn.push_back({X, Y, hIcon});
    if (pc->painter)
        if (kplat::View* v = kplat::CurrentView())
            v->DrawIcon(*pc, X, Y, hIcon);
    return TRUE;
}

BOOL CDC::DrawIcon(int x, int y, HICON hIcon) {
    return ::DrawIcon(m_hDC, x, y, hIcon);
}

CPaintDC::CPaintDC(CWnd* pWnd) {
    m_context.hwnd = pWnd ? pWnd->m_hWnd : nullptr;
    if (m_context.hwnd && m_context.hwnd == t_painterWindow)
        m_context.painter = t_painter;
    m_hDC = reinterpret_cast<HDC>(&m_context);
}

CPaintDC::~CPaintDC() {
    // The record appears only when the context ends, and replaces that of the paint before.
    t_lastRecord = m_context.drawn;
}
