// Shared pieces of the GUI suites: running the main dialog on the Qt view with a script inside
// its modal loop, finding the widgets of its controls, fixture trees and a watchdog.
#pragma once

#include "support/temp_tree.h"
#include "support/watchdog.h"

#include "KestrowDlg.h"

#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Runs dlg modally as the application's main window; script runs inside the modal loop as
// the first event and must end the dialog; when an assertion stops it, the dialog is ended
// with -2.
INT_PTR RunMainDialog(CKestrowDlg& dlg, const std::function<void()>& script);

// The widget of control id of a dialog (null when there is none).
QWidget* Control(const CDialog& dlg, int id);
QWidget* DialogWidgetOf(const CDialog& dlg);
// What the widget shows: a line edit's or button's text, a multi-line edit's plain text.
QString Shown(const QWidget* widget);
// The exact window text of control id.
std::u16string CoreText(const CDialog& dlg, int id);
// The control id the core has the focus on, -1 for none.
int CoreFocusId();

// Lets the event loop run until pred holds or the time is up; true when it holds.
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 10000);
// Makes the next file dialog confirm "_" in folder (the seam, no window shown).
void AnswerNextFileDialogWith(const std::filesystem::path& folder);
