// The starting folder chosen in Qt's own file dialog, driven as a user would.
#include "gui_support.h"

#include "resource.h"
#include "utf.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

QFileDialog* OpenFileDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

TEST(GuiFileDialogTest, ConfirmingTheProposedNameInAFolderMakesItTheStartingFolder) {
    GuiWatchdog watchdog;
    TempTree tree;
    tree.AddFolder("chosen here");
    tree.AddFile("chosen here/existing.txt");
    const std::filesystem::path folder = tree.Root() / "chosen here";
    CKestrowDlg dlg;
    RunMainDialog(dlg, [&] {
        QWidget* top = DialogWidgetOf(dlg);
        ASSERT_TRUE(QTest::qWaitForWindowActive(top));
        bool confirmed = false;
        QTimer::singleShot(0, [&] {
            QFileDialog* chooser = nullptr;
            ASSERT_TRUE(WaitUntil([&] { return (chooser = OpenFileDialog()); }));
            EXPECT_TRUE(chooser->testOption(QFileDialog::DontUseNativeDialog));
            EXPECT_EQ(chooser->parentWidget(), top);
            EXPECT_EQ(chooser->windowModality(), Qt::WindowModal);
            EXPECT_FALSE(IsWindowEnabled(dlg.m_hWnd));
            auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(name->text(), QStringLiteral("_"));
            chooser->setDirectory(QString::fromStdString(folder.string()));
            if (name->text() != QStringLiteral("_"))
                name->setText(QStringLiteral("_"));
            ASSERT_TRUE(QTest::qWaitForWindowActive(chooser));
            QTest::keyClick(name, Qt::Key_Return);
            confirmed = true;
        });
        QTest::mouseClick(Control(dlg, IDC_SET_FOLDER), Qt::LeftButton);
        ASSERT_TRUE(confirmed);
        EXPECT_EQ(OpenFileDialog(), nullptr);
        EXPECT_EQ(CoreText(dlg, IDC_STARTING_FOLDER), kplat::DecodeFileName(folder.string()));
        EXPECT_TRUE(WaitUntil([&] {
            return Shown(Control(dlg, IDC_STARTING_FOLDER)) ==
                   QString::fromStdString(folder.string());
        }));
        EXPECT_TRUE(Control(dlg, IDC_GO)->isEnabled());
        EXPECT_TRUE(IsWindowEnabled(dlg.m_hWnd));
        ASSERT_TRUE(QTest::qWaitForWindowActive(top));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
    // The dialog's history has nowhere to go: Qt's settings live where nothing can be written.
    const QSettings history(QSettings::UserScope, QStringLiteral("QtProject"));
    EXPECT_TRUE(history.fileName().startsWith(QStringLiteral("/dev/null/")))
        << history.fileName().toStdString();
    EXPECT_FALSE(QFileInfo::exists(history.fileName()));
}

} // namespace
