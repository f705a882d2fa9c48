// A whole session as a user has it: choose a folder in the file dialog, walk it, open the
// About box from the system menu, close the window. Run by session_writes_nothing.sh with
// fresh HOME and XDG folders, which must still be empty afterwards.
#include "gui_support.h"

#include "input.h"
#include "thread_queue.h"
#include "window_api.h"
#include "resource.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

template <class T> T* VisibleTopLevel(const std::function<bool(T*)>& pick = nullptr) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible() && (!pick || pick(t)))
            return t;
    return nullptr;
}

TEST(GuiSession, ChooseWalkAboutAndClose) {
    Watchdog watchdog(std::chrono::seconds(60));
    TempTree tree;
    for (int d = 0; d < 5; ++d)
        for (int f = 0; f < 10; ++f)
            tree.AddFile("d" + std::to_string(d) + "/f" + std::to_string(f));
    CKestrowDlg dlg;
    const INT_PTR result = RunMainDialog(dlg, [&] {
        QWidget* top = DialogWidgetOf(dlg);
        ASSERT_TRUE(QTest::qWaitForWindowActive(top));

        // The chooser: type the folder's path and the proposed name.
        QTimer::singleShot(0, [&] {
            QDialog* chooser = nullptr;
            ASSERT_TRUE(WaitUntil([&] {
                return (chooser = VisibleTopLevel<QDialog>([](QDialog* d) {
                            return d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                        }));
            }));
            ASSERT_TRUE(QTest::qWaitForWindowActive(chooser));
            auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            name->setText(QString::fromStdString(tree.Root().string()) + QStringLiteral("/_"));
            QTest::keyClick(name, Qt::Key_Return);
        });
        QTest::mouseClick(Control(dlg, IDC_SET_FOLDER), Qt::LeftButton);
        ASSERT_TRUE(Control(dlg, IDC_GO)->isEnabled());

        // The walk, to its end.
        QTest::mouseClick(Control(dlg, IDC_GO), Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return CoreText(dlg, IDC_GO) == u"Go"; }));
        EXPECT_TRUE(WaitUntil([&] { return Shown(Control(dlg, IDC_FILE_COUNT)) == "50"; }));

        // The About box (its menu item's command), closed with Escape once it is up.
        bool aboutSeen = false;
        kplat::ThreadQueue::Current().PostTask([&] {
            aboutSeen = VisibleTopLevel<QWidget>([](QWidget* w) {
                            return w->windowTitle() == QStringLiteral("About Kestrow");
                        }) != nullptr;
            kplat::PressKey(GetFocus(), kplat::Key::Escape);
        });
        kplat::ChooseSystemCommand(dlg.m_hWnd, IDM_ABOUT); // returns when the box has ended
        EXPECT_TRUE(aboutSeen);

        // The close box.
        ASSERT_TRUE(QTest::qWaitForWindowActive(top));
        top->close();
    });
    EXPECT_EQ(result, IDCANCEL);
}

} // namespace
