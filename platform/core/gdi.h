// Painting: paint contexts, icons drawn into them.
//
// This provides a subset of the original; that is intentional: the program paints nothing but
// its icon.
// - CPaintDC gives a context for the window being painted; it draws on screen only while the
//   view paints that window (the view offers its painter around WM_PAINT), and otherwise just
//   records what was drawn. There is no BeginPaint or EndPaint, no clipping and no update region.
// - The only drawing operation is DrawIcon, at the icon's standard size; there are no pens,
//   brushes, fonts, text or bitmaps.
#pragma once

#include "cwnd.h"

#include <vector>

namespace kplat {

struct DrawnIcon {
    int x;
    int y;
    HICON icon;
};

// The object behind an HDC. A view that paints a window sets its painter here; without one
// the context only records what was drawn (headless runs, tests).
struct PaintContext {
    HWND hwnd = nullptr;
    void* painter = nullptr;
    std::vector<DrawnIcon> drawn;
};

// The painter the view offers for the next paint of hwnd (set around WM_PAINT), or null.
void SetViewPainter(HWND hwnd, void* painter);
// What the last paint context of this thread drew, for tests.
const std::vector<DrawnIcon>& LastPaintRecord();

} // namespace kplat

class CDC {
public:
    HDC m_hDC = nullptr;
    HDC GetSafeHdc() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON hIcon);
};

class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* pWnd);
    ~CPaintDC();
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;

private:
    kplat::PaintContext m_context;
};
