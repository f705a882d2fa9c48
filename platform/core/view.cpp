#include "view.h"

#include "window_registry.h"

namespace kplat {

namespace {

View* g_view = nullptr;

} // namespace

void SetView(View* view) {
    g_view = view;
}

View* CurrentView() {
    return g_view;
}

void NotifyChanged(Window& w, unsigned what) {
    if (g_view && (w.viewData || (w.parent && w.parent->viewData)))
        g_view->WindowChanged(w, what);
}

} // namespace kplat
