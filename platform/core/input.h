// User input, as the view (or a test) delivers it: the core turns it into messages with the
// dialog manager's rules. All of these run on the dialog's thread.
#pragma once

#include "win_types.h"

#include <string>

namespace kplat {

// AltSpace and Menu (Shift+F10 or the Menu key) both open the window's system menu.
enum class Key { Tab, BackTab, Enter, Escape, AltSpace, Menu };

// A push button clicked (mouse or space bar): BN_CLICKED to its dialog, if both are enabled.
void ClickButton(HWND button);
// A dialog-manager key with the focus where it is now.
void PressKey(HWND dialog, Key key);
// Text the user typed into an edit: stored at once, exactly (digits-only edits keep digits).
void UserSetText(HWND edit, const std::u16string& text);
// The user focused a control.
void UserFocus(HWND control);
// The close box of a dialog.
void CloseBox(HWND dialog);
// The dialog's window is gone for good (another program destroyed it): the dialog ends as its
// close box would end it, even while a modal dialog it owns keeps it disabled. The view ends
// the dialogs it owns first, the same way, so that every modal run unwinds.
void WindowLost(HWND dialog);
// A system-menu item chosen.
void ChooseSystemCommand(HWND dialog, UINT id);
// The window manager minimised or restored the dialog (not through a system command).
void WindowStateChanged(HWND dialog, bool iconic);

// Keeps only what a digits-only edit accepts.
std::u16string DigitsOnly(const std::u16string& text);

} // namespace kplat
