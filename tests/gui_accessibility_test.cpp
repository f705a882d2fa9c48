// What a screen reader is given of the dialogs, through the accessibility interfaces that Qt
// hands to the desktop's bridge: dialogs as dialogs, each group box a named group holding its
// control, menu items named without their shortcut.
#include "gui_support.h"

#include "resource.h"
#include "thread_queue.h"
#include "input.h"
#include "window_api.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

namespace {

QAccessibleInterface* Accessible(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

TEST(GuiAccessibility, DialogsAreDialogsAndGroupBoxesNamedGroupsHoldingTheirControls) {
    Watchdog watchdog;
    CKestrowDlg dlg;
    RunMainDialog(dlg, [&] {
        QWidget* top = DialogWidgetOf(dlg);
        ASSERT_TRUE(QTest::qWaitForWindowActive(top));
        QAccessibleInterface* window = Accessible(top);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->role(), QAccessible::Dialog);
        EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("Kestrow"));

        // The dialog holds the five groups and the two edits that no group frames.
        std::map<QString, QObject*> groups;
        std::vector<QObject*> loose;
        for (int i = 0; i < window->childCount(); ++i) {
            QAccessibleInterface* child = window->child(i);
            ASSERT_NE(child, nullptr);
            EXPECT_EQ(child->parent(), window);
            if (child->role() != QAccessible::Grouping) {
                loose.push_back(child->object());
                continue;
            }
            ASSERT_EQ(child->childCount(), 1) << child->text(QAccessible::Name).toStdString();
            EXPECT_EQ(child->child(0)->parent(), child);
            groups[child->text(QAccessible::Name)] = child->child(0)->object();
        }
        EXPECT_EQ(groups,
                  (std::map<QString, QObject*>{
                      {QStringLiteral("Setup"), Control(dlg, IDC_SET_FOLDER)},
                      {QStringLiteral("Control"), Control(dlg, IDC_GO)},
                      {QStringLiteral("Starting Folder"), Control(dlg, IDC_STARTING_FOLDER)},
                      {QStringLiteral("Total Folder Count"), Control(dlg, IDC_FOLDER_COUNT)},
                      {QStringLiteral("Total File Count"), Control(dlg, IDC_FILE_COUNT)}}));
        EXPECT_EQ(loose, (std::vector<QObject*>{Control(dlg, IDC_CURRENT_FOLDER),
                                                Control(dlg, IDC_FILE_LIST)}));

        // The About box, a dialog too.
        QAccessible::Role aboutRole = QAccessible::NoRole;
        kplat::ThreadQueue::Current().PostTask([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->windowTitle() == QStringLiteral("About Kestrow"))
                    aboutRole = Accessible(w)->role();
            kplat::PressKey(GetFocus(), kplat::Key::Escape);
        });
        kplat::ChooseSystemCommand(dlg.m_hWnd, IDM_ABOUT); // returns when the box has ended
        EXPECT_EQ(aboutRole, QAccessible::Dialog);
        top->close();
    });
}

TEST(GuiAccessibility, MenuItemsAreNamedWithoutTheirShortcut) {
    Watchdog watchdog;
    CKestrowDlg dlg;
    RunMainDialog(dlg, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowActive(DialogWidgetOf(dlg)));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10, Qt::ShiftModifier);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        // The bridge gives a screen reader an item's accelerator as its key binding: the
        // shortcut where it has one, else its mnemonic.
        std::map<std::string, std::string> items; // name -> accelerator
        QAccessibleInterface* list = Accessible(menu);
        for (int i = 0; i < list->childCount(); ++i) {
            QAccessibleInterface* item = list->child(i);
            if (item->role() != QAccessible::MenuItem)
                continue;
            items[item->text(QAccessible::Name).toStdString()] =
                item->text(QAccessible::Accelerator).toStdString();
        }
        EXPECT_EQ(items,
                  (std::map<std::string, std::string>{
                      {"Move", "Alt+M"}, {"Close", "Alt+F4"}, {"About Kestrow...", "Alt+A"}}));
        menu->close();
        DialogWidgetOf(dlg)->close();
    });
}

} // namespace
