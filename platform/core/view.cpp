/*
 * Holds one unsynchronised, non-owning view pointer, null until set.
 */
#include "view.h"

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

} // namespace kplat
