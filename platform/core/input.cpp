/*
 * Turns user actions into messages for the dialog at the top of a control's parent chain. Clicks,
 * keys and system commands are dropped while that dialog is disabled or its destruction has begun.
 * Typed text, focus and the iconic state are applied without a command message of their own.
 */
#include "input.h"

#include "view.h"
#include "window_api.h"
#include "window_registry.h"

#include <algorithm>

namespace kplat {

namespace {

// The dialog a control or dialog belongs to.
Window* DialogOf(HWND hwnd) {
    Window* w = FromHandle(hwnd);
    // Climbs to the window without a parent, which is the window itself when it is a dialog; null
    // when the handle has no window.
    while (w && w->parent)
        w = w->parent;
    return w;
}

bool AcceptsInput(const Window& dialog) {
    return dialog.enabled && !dialog.destroyCalled;
}

void MoveFocus(Window& dialog, bool forward) {
    std::vector<Window*> stops;
    for (Window* c : dialog.children)
        if ((c->style & WS_TABSTOP) && c->enabled && c->visible)
            stops.push_back(c);
    // With no stops the index arithmetic below would divide by zero or wrap around.
    if (stops.empty())
        return;
    const HWND focus = GetFocus();
    auto it =
        std::find_if(stops.begin(), stops.end(), [focus](Window* c) { return c->handle == focus; });
    std::size_t next;
    // When the focus is on none of the stops, Tab starts at the first and BackTab at the last.
    if (it == stops.end())
        next = forward ? 0 : stops.size() - 1;
    else {
        const std::size_t i = static_cast<std::size_t>(it - stops.begin());
        // Adding the size before taking one off keeps the unsigned index from wrapping: with 3
        // stops, going back from 0 gives (0 + 3 - 1) % 3 = 2.
        next = forward ? (i + 1) % stops.size() : (i + stops.size() - 1) % stops.size();
    }
    SetFocus(stops[next]->handle);
}

} // namespace

std::u16string DigitsOnly(const std::u16string& text) {
    std::u16string out;
    for (char16_t c : text)
        if (c >= u'0' && c <= u'9')
            out += c;
    return out;
}

void ClickButton(HWND button) {
    Window* b = FromHandle(button);
    Window* dialog = DialogOf(button);
    if (!b || !dialog || b->kind != WindowKind::Button || !b->enabled || !AcceptsInput(*dialog))
        return;
    SendMessageW(dialog->handle, WM_COMMAND,
                 MAKEWPARAM(static_cast<WORD>(b->id), static_cast<WORD>(BN_CLICKED)),
                 reinterpret_cast<LPARAM>(button));
}

void PressKey(HWND hwnd, Key key) {
    Window* dialog = DialogOf(hwnd);
    if (!dialog || !AcceptsInput(*dialog))
        return;
    switch (key) {
    case Key::Tab:
    case Key::BackTab:
        MoveFocus(*dialog, key == Key::Tab);
        break;
    case Key::Enter: {
        Window* focus = FromHandle(GetFocus());
        // Enter clicks the focused button if it is a direct child of this dialog; with any other
        // focus it sends IDOK.
        if (focus && focus->parent == dialog && focus->kind == WindowKind::Button)
            ClickButton(focus->handle);
        else
            SendMessageW(dialog->handle, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
        break;
    }
    case Key::Escape:
        SendMessageW(dialog->handle, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
        break;
    case Key::AltSpace:
    case Key::Menu:
        SendMessageW(dialog->handle, WM_SYSCOMMAND, SC_KEYMENU, ' ');
        break;
    }
}

void UserSetText(HWND edit, const std::u16string& text) {
    Window* w = FromHandle(edit);
    if (!w || w->kind != WindowKind::Edit)
        return;
    // Typed text reaches the window object at once, without a round trip to the view.
    w->text = (w->style & ES_NUMBER) ? DigitsOnly(text) : text;
}

void UserFocus(HWND control) {
    Window* w = FromHandle(control);
    if (w && w->enabled)
        SetFocus(control);
}

void CloseBox(HWND dialog) {
    Window* d = DialogOf(dialog);
    if (d && AcceptsInput(*d))
        SendMessageW(d->handle, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void WindowLost(HWND dialog) {
    Window* d = DialogOf(dialog);
    // The enabled state is deliberately not tested, unlike in CloseBox; only a destruction already
    // begun stops the close command.
    if (d && !d->destroyCalled)
        SendMessageW(d->handle, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void ChooseSystemCommand(HWND dialog, UINT id) {
    Window* d = DialogOf(dialog);
    if (d && AcceptsInput(*d))
        SendMessageW(d->handle, WM_SYSCOMMAND, id, 0);
}

void WindowStateChanged(HWND dialog, bool iconic) {
    Window* d = DialogOf(dialog);
    // Only a real change is stored and notified, so repeated reports of the same state have no
    // effect.
    if (d && d->iconic != iconic) {
        d->iconic = iconic;
        NotifyChanged(*d, ChangeIconic);
    }
}

} // namespace kplat
