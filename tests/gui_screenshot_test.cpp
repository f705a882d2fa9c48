// Not a check: takes the documentation's picture of a walk in progress. Runs only when
// KESTROW_WALK_SCREENSHOT names the picture to write and KESTROW_WALK_FOLDER the folder to
// walk, on a real X display (QT_QPA_PLATFORM=xcb under xvfb-run), with ImageMagick's import.
#include "gui_support.h"

#include "resource.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(GuiScreenshot, WalkInProgress) {
    const char* picture = std::getenv("KESTROW_WALK_SCREENSHOT");
    const char* folder = std::getenv("KESTROW_WALK_FOLDER");
    if (!picture || !folder)
        GTEST_SKIP() << "set KESTROW_WALK_SCREENSHOT and KESTROW_WALK_FOLDER to take it";
    GuiWatchdog watchdog(std::chrono::seconds(60));
    CKestrowDlg dlg;
    RunMainDialog(dlg, [&] {
        QWidget* top = DialogWidgetOf(dlg);
        ASSERT_TRUE(QTest::qWaitForWindowActive(top));
        AnswerNextFileDialogWith(folder);
        QTest::mouseClick(Control(dlg, IDC_SET_FOLDER), Qt::LeftButton);
        QTest::mouseClick(Control(dlg, IDC_GO), Qt::LeftButton);
        EXPECT_TRUE(
            WaitUntil([&] { return Shown(Control(dlg, IDC_FOLDER_COUNT)).toInt() > 300; }, 30000));
        const std::string command = "import -window root '" + std::string(picture) + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
}
