// The main dialog on a Wayland compositor (run by wayland_session.sh under weston; left out of
// the offscreen run): the view's own title bar with a close box and nothing to maximise or
// minimise, and Move offered disabled, since the compositor moves a window only with the mouse.
#include "gui_support.h"

#include "input.h"
#include "resource.h"
#include "window_api.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

TEST(GuiWayland, OwnTitleBarWithoutMaximiseAndMoveOfferedDisabled) {
    if (!QGuiApplication::platformName().startsWith(QStringLiteral("wayland")))
        GTEST_SKIP() << "not on Wayland (platform " << QGuiApplication::platformName().toStdString()
                     << ")";
    Watchdog watchdog;
    CKestrowDlg dlg;
    RunMainDialog(dlg, [&] {
        QWidget* top = DialogWidgetOf(dlg);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
        // Qt draws no decoration of its own: the title bar is the view's.
        EXPECT_TRUE(top->windowHandle()->flags() & Qt::FramelessWindowHint);
        EXPECT_EQ(top->windowHandle()->frameMargins(), QMargins());
        QWidget* bar = nullptr;
        for (QWidget* child : top->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->accessibleName() == QStringLiteral("Title bar"))
                bar = child;
        ASSERT_NE(bar, nullptr);
        QStringList boxes;
        for (QToolButton* box : bar->findChildren<QToolButton*>())
            boxes << box->accessibleName();
        EXPECT_EQ(boxes, QStringList{QStringLiteral("Close")});
        EXPECT_LE(bar->geometry().bottom(), Control(dlg, IDC_SET_FOLDER)->mapTo(top, QPoint()).y());

        kplat::PressKey(dlg.m_hWnd, kplat::Key::Menu);
        QMenu* menu = top->findChild<QMenu*>();
        ASSERT_NE(menu, nullptr);
        ASSERT_FALSE(menu->actions().isEmpty());
        QAction* move = menu->actions().front();
        EXPECT_EQ(move->data().toUInt(), SC_MOVE);
        EXPECT_FALSE(move->isEnabled());
        menu->close();
        top->close();
    });
}

} // namespace
