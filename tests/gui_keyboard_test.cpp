// The dialog from the keyboard on the Qt view: its menu opened by Shift+F10, the Menu key and
// Alt+Space at the focused control, the menu's items, keyboard focus drawn under every style
// Qt brings, and a main window lost to another program while the About box is open.
#include "gui_support.h"

#include "input.h"
#include "qt_view.h"
#include "resource.h"
#include "thread.h"
#include "window_api.h"
#include "window_registry.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

QMenu* OpenPopupMenu() {
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

void Press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, key, mods);
}

// The commands of the menu's items, 0 for a separator.
std::vector<unsigned> Commands(const QMenu& menu) {
    std::vector<unsigned> ids;
    for (const QAction* a : menu.actions())
        ids.push_back(a->isSeparator() ? 0u : a->data().toUInt());
    return ids;
}

QWidget* VisibleTopLevel(const QString& title) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title)
            return w;
    return nullptr;
}

struct MenuKey {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
};
void PrintTo(const MenuKey& k, std::ostream* os) {
    *os << k.name;
}

class GuiMenuKeyTest : public ::testing::TestWithParam<MenuKey> {
protected:
    Watchdog watchdog;
};

// From an edit and from a button, the key opens the dialog's menu (not the edit's own) with
// what a window without minimise and maximise boxes can do, at the focused control.
TEST_P(GuiMenuKeyTest, OpensTheDialogsMenuAtTheFocusedControl) {
    CKestrowDlg dlg;
    RunMainDialog(dlg, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowActive(DialogWidgetOf(dlg)));
        for (int tabs : {0, 2}) { // the current-folder edit, then Set Starting Folder
            for (int i = 0; i < tabs; ++i)
                Press(Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            Press(GetParam().key, GetParam().mods);
            QMenu* menu = OpenPopupMenu();
            ASSERT_NE(menu, nullptr) << "focus on " << CoreFocusId();
            EXPECT_EQ(Commands(*menu), (std::vector<unsigned>{SC_MOVE, 0, SC_CLOSE, 0, IDM_ABOUT}));
            EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("&Move"));
            const QRect at(focus->mapToGlobal(QPoint(0, 0)), focus->size());
            EXPECT_TRUE(at.adjusted(0, 0, 1, 1).contains(menu->pos()))
                << "menu at " << menu->pos().x() << "," << menu->pos().y();
            menu->close();
            ASSERT_TRUE(WaitUntil([] { return OpenPopupMenu() == nullptr; }));
        }
        Press(Qt::Key_Escape);
    });
}

INSTANTIATE_TEST_SUITE_P(Keys, GuiMenuKeyTest,
                         ::testing::Values(MenuKey{"ShiftF10", Qt::Key_F10, Qt::ShiftModifier},
                                           MenuKey{"MenuKey", Qt::Key_Menu, Qt::NoModifier},
                                           MenuKey{"AltSpace", Qt::Key_Space, Qt::AltModifier}),
                         [](const ::testing::TestParamInfo<MenuKey>& info) {
                             return std::string(info.param.name);
                         });

class GuiKeyboardTest : public ::testing::Test {
protected:
    Watchdog watchdog;
};

// X11 reports the Menu key as a keyboard context-menu event to the focused edit first: that
// opens the dialog's menu too, while a right click in the edit keeps the edit's own menu.
TEST_F(GuiKeyboardTest, ContextMenuEventsOnAnEdit) {
    CKestrowDlg dlg;
    RunMainDialog(dlg, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowActive(DialogWidgetOf(dlg)));
        QWidget* edit = Control(dlg, IDC_STARTING_FOLDER);
        QContextMenuEvent fromKey(QContextMenuEvent::Keyboard, QPoint(4, 4),
                                  edit->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(edit, &fromKey);
        QMenu* menu = OpenPopupMenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(Commands(*menu).back(), IDM_ABOUT);
        menu->close();
        ASSERT_TRUE(WaitUntil([] { return OpenPopupMenu() == nullptr; }));

        // The edit's own menu (it may run a loop of its own: looked at from a timer).
        QStringList seen;
        QTimer::singleShot(0, [&] {
            QMenu* own = nullptr;
            ASSERT_TRUE(WaitUntil([&] { return (own = OpenPopupMenu()) != nullptr; }));
            for (const QAction* a : own->actions())
                seen << a->text();
            own->close();
        });
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(4, 4),
                                edit->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(edit, &click);
        EXPECT_TRUE(WaitUntil([&] { return !seen.isEmpty(); }));
        EXPECT_TRUE(seen.join('|').contains(QStringLiteral("Copy")))
            << seen.join('|').toStdString();
        EXPECT_FALSE(seen.join('|').contains(QStringLiteral("About")));
        ASSERT_TRUE(WaitUntil([] { return OpenPopupMenu() == nullptr; }));
        kplat::PressKey(dlg.m_hWnd, kplat::Key::Escape);
        static_cast<kplat::qt::QtView*>(kplat::CurrentView())->CheckModalRuns();
    });
}

std::vector<std::string> StyleNames() {
    std::vector<std::string> names;
    for (const QString& name : QStyleFactory::keys())
        names.push_back(name.toStdString());
    return names;
}

class GuiFocusStyleTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        m_previous = QApplication::style()->name();
        QApplication::setStyle(QStyleFactory::create(QString::fromStdString(GetParam())));
    }
    void TearDown() override { QApplication::setStyle(m_previous); }

    Watchdog watchdog;

private:
    QString m_previous;
};

// Focus the style draws as keyboard focus: on the focused control and its window.
void ExpectKeyboardFocus(QWidget* control) {
    EXPECT_TRUE(control->hasFocus());
    EXPECT_TRUE(control->window()->testAttribute(Qt::WA_KeyboardFocusChange));
    QStyleOption option;
    option.initFrom(control);
    EXPECT_TRUE(option.state & QStyle::State_HasFocus);
    EXPECT_TRUE(option.state & QStyle::State_KeyboardFocusChange);
}

QImage Look(QWidget* widget) {
    return widget->grab().toImage();
}

// Every focus move of the dialog manager shows: the initial focus, Tab, Shift+Tab, and the
// focus given back after a button's dialog.
TEST_P(GuiFocusStyleTest, FocusMovesAreDrawnAsKeyboardFocus) {
    TempTree tree;
    CKestrowDlg dlg;
    RunMainDialog(dlg, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowActive(DialogWidgetOf(dlg)));
        ExpectKeyboardFocus(Control(dlg, IDC_CURRENT_FOLDER));

        auto* button = Control(dlg, IDC_SET_FOLDER);
        const QImage unfocused = Look(button);
        Press(Qt::Key_Tab);
        Press(Qt::Key_Tab);
        ExpectKeyboardFocus(button);
        const QImage focused = Look(button);
        EXPECT_NE(focused, unfocused) << "the focus is not drawn on the button";

        Press(Qt::Key_Tab);
        ExpectKeyboardFocus(Control(dlg, IDC_FOLDER_COUNT));
        EXPECT_EQ(Look(button), unfocused);
        Press(Qt::Key_Backtab, Qt::ShiftModifier);
        ExpectKeyboardFocus(button);
        EXPECT_EQ(Look(button), focused);

        // Enter presses it; the chooser's answer comes back and the focus with it.
        AnswerNextFileDialogWith(tree.Root());
        Press(Qt::Key_Return);
        ASSERT_TRUE(Control(dlg, IDC_GO)->isEnabled());
        ExpectKeyboardFocus(button);
        EXPECT_EQ(Look(button), focused);
        Press(Qt::Key_Escape);
    });
}

INSTANTIATE_TEST_SUITE_P(Styles, GuiFocusStyleTest, ::testing::ValuesIn(StyleNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

// A main window lost while the About box is open and a walk runs: the About box ends, then
// the main dialog, as its close box would end it, with the worker stopped first.
TEST_F(GuiKeyboardTest, LostMainWindowEndsTheAboutBoxAndTheDialog) {
    TempTree tree;
    for (int d = 0; d < 50; ++d)
        for (int f = 0; f < 50; ++f)
            tree.AddFile("d" + std::to_string(d) + "/f" + std::to_string(f));
    CKestrowDlg dlg;
    bool aboutSeen = false;
    const INT_PTR result = RunMainDialog(dlg, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowActive(DialogWidgetOf(dlg)));
        AnswerNextFileDialogWith(tree.Root());
        QTest::mouseClick(Control(dlg, IDC_SET_FOLDER), Qt::LeftButton);
        QTest::mouseClick(Control(dlg, IDC_GO), Qt::LeftButton);
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(WaitUntil([] { return VisibleTopLevel(QStringLiteral("About Kestrow")); }));
            aboutSeen = true;
            static_cast<kplat::qt::QtView*>(kplat::CurrentView())->EndLostDialog(dlg.m_hWnd);
        });
        SendMessageW(dlg.m_hWnd, WM_SYSCOMMAND, IDM_ABOUT, 0); // returns when the box has ended
    });
    EXPECT_TRUE(aboutSeen);
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(WaitForSingleObject(dlg.m_pStopEvent->m_hObject, 0), WAIT_OBJECT_0);
    EXPECT_EQ(kplat::RunningThreadCount(), 0);
    EXPECT_EQ(VisibleTopLevel(QStringLiteral("About Kestrow")), nullptr);
}

} // namespace
