/*
 * Runs the main dialog under Qt's event loop and lets a test script act on it from inside. The
 * script is queued on a zero timer before the modal call blocks, so it starts once that loop
 * turns. Checks look either at the Qt widget behind a control or at the core's own window record,
 * found through the same dialog handle and control id. Waiting spins a nested loop, so the dialog
 * keeps working meanwhile.
 */
#include "gui_support.h"

#include "Kestrow.h"

#include "file_dialog.h"
#include "qt_view.h"
#include "thread_queue.h"
#include "utf.h"
#include "window_api.h"
#include "window_registry.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

INT_PTR RunMainDialog(CKestrowDlg& dlg, const std::function<void()>& script) {
    theApp.m_pMainWnd = &dlg;
    QTimer::singleShot(0, [&dlg, &script] {
        script();
        // A script stopped by a failed assertion may have left the dialog open: end it here,
        // inside its loop.
        if (::testing::Test::HasFatalFailure()) {
            // The handle is looked up again when the task runs, so a dialog that has closed by
            // then is not ended a second time.
            const HWND hwnd = dlg.m_hWnd;
            kplat::ThreadQueue::Current().PostTask([&dlg, hwnd] {
                if (kplat::FromHandle(hwnd))
                    dlg.EndDialog(-2);
            });
        }
    });
    const INT_PTR result = dlg.DoModal();
    theApp.m_pMainWnd = nullptr;
    return result;
}

QWidget* Control(const CDialog& dlg, int id) {
    return kplat::qt::WidgetOf(GetDlgItem(dlg.m_hWnd, id));
}

QWidget* DialogWidgetOf(const CDialog& dlg) {
    return kplat::qt::WidgetOf(dlg.m_hWnd);
}

QString Shown(const QWidget* widget) {
    if (auto* line = qobject_cast<const QLineEdit*>(widget))
        return line->text();
    if (auto* text = qobject_cast<const QPlainTextEdit*>(widget))
        return text->toPlainText();
    if (auto* button = qobject_cast<const QPushButton*>(widget))
        return button->text();
    // Any other kind of widget, and a null one, gives an empty string.
    return QString();
}

std::u16string CoreText(const CDialog& dlg, int id) {
    const kplat::Window* w = kplat::FromHandle(GetDlgItem(dlg.m_hWnd, id));
    return w ? w->text.Str() : std::u16string();
}

int CoreFocusId() {
    const kplat::Window* w = kplat::FromHandle(GetFocus());
    return w ? w->id : -1;
}

bool WaitUntil(const std::function<bool()>& pred, int timeoutMs) {
    if (pred())
        return true;
    // A loop of its own that sleeps until events come, checking often: the dialog thread's
    // work is served as promptly as in the modal loop.
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (pred())
            loop.quit();
    });
    // With loop as its context, this timer dies with the loop when pred holds early.
    QTimer::singleShot(timeoutMs, &loop, [&loop] { loop.quit(); });
    poll.start();
    loop.exec();
    // Asked once more, since the loop ends the same way on success and on timeout.
    return pred();
}

void AnswerNextFileDialogWith(const std::filesystem::path& folder) {
    const std::u16string answer = kplat::DecodeFileName((folder / "_").string());
    kplat::SetNextFileDialogAnswer([answer] { return std::optional<std::u16string>(answer); });
}
