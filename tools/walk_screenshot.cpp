// kestrow-screenshot PICTURE FOLDER [--finished]: takes the documentation's picture of the
// program. Runs the real main dialog on the Qt view, chooses FOLDER, presses Go, and saves the
// whole screen as PICTURE (PNG) once more than 300 folders are shown, or with --finished once
// the walk has ended. Meant for a real X display (under xvfb-run with a window manager), where
// the screen includes the window's frame.
#include "Kestrow.h"
#include "KestrowDlg.h"

#include "application.h"
#include "file_dialog.h"
#include "input.h"
#include "qt_view.h"
#include "thread_queue.h"
#include "utf.h"
#include "window_api.h"

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace {

QWidget* Control(const CDialog& dlg, int id) {
    return kplat::qt::WidgetOf(GetDlgItem(dlg.m_hWnd, id));
}

// Lets the event loop run until pred holds or the time is up; true when it holds.
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (pred())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, [&loop] { loop.quit(); });
    poll.start(5);
    if (!pred())
        loop.exec();
    return pred();
}

// Chooses the folder, walks it and saves the picture; returns the exit status.
int TakePicture(CKestrowDlg& dlg, const QString& picture, const std::string& folder,
                bool finished) {
    QWidget* top = kplat::qt::WidgetOf(dlg.m_hWnd);
    if (!top || !QTest::qWaitForWindowExposed(top)) {
        std::fprintf(stderr, "kestrow-screenshot: the window did not appear\n");
        return 1;
    }
    const std::u16string answer = kplat::DecodeFileName(folder + "/_");
    kplat::SetNextFileDialogAnswer([answer] { return std::optional<std::u16string>(answer); });
    QTest::mouseClick(Control(dlg, IDC_SET_FOLDER), Qt::LeftButton);
    QTest::mouseClick(Control(dlg, IDC_GO), Qt::LeftButton);
    auto* folders = static_cast<QLineEdit*>(Control(dlg, IDC_FOLDER_COUNT));
    // The walk has ended when the Go button's window reads "Go" again: its widget shows a new
    // text only at the next paint, so right after the click it still reads "Go" too.
    const auto walkEnded = [&] {
        CString text;
        dlg.m_btnGo.GetWindowText(text);
        return text == _T("Go");
    };
    const bool ready = finished ? WaitUntil(walkEnded, 600000)
                                : WaitUntil([&] { return folders->text().toInt() > 300; }, 60000);
    if (!ready) {
        std::fprintf(stderr, "kestrow-screenshot: the walk did not get there in time\n");
        return 1;
    }
    QTest::qWait(300); // the widgets show what the window objects hold at the next paint
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    if (shot.isNull() || !shot.save(picture, "PNG")) {
        std::fprintf(stderr, "kestrow-screenshot: could not save %s\n", qPrintable(picture));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const bool finished = argc == 4 && std::strcmp(argv[3], "--finished") == 0;
    if (argc != 3 && !finished) {
        std::fprintf(stderr, "usage: kestrow-screenshot PICTURE FOLDER [--finished]\n");
        return 2;
    }
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    const auto app = kplat::qt::CreateApplication(qtArgc, qtArgv);
    const QString picture = QString::fromLocal8Bit(argv[1]);
    const std::string folder = argv[2];
    kplat::qt::QtView view;
    kplat::SetView(&view);
    int status = 1;
    {
        CKestrowDlg dlg;
        theApp.m_pMainWnd = &dlg;
        QTimer::singleShot(0, [&] {
            status = TakePicture(dlg, picture, folder, finished);
            // Escape ends the walk and the dialog; as a task of the dialog thread, so that the
            // view sees the modal run end.
            kplat::ThreadQueue::Current().PostTask(
                [&dlg] { kplat::PressKey(dlg.m_hWnd, kplat::Key::Escape); });
        });
        dlg.DoModal();
        theApp.m_pMainWnd = nullptr;
    }
    kplat::SetView(nullptr);
    return status;
}
