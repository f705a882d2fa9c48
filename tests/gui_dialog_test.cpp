// The main dialog on the Qt view: start state, tab order, the dialog manager's keys, walks
// shown in the widgets, the system menu and the About box, dialog units.
#include "gui_support.h"

#include "dialog.h"
#include "text_convert.h"
#include "qt_view.h"
#include "resource.h"
#include "thread_queue.h"
#include "utf.h"
#include "window_api.h"
#include "window_registry.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>

namespace {

QString Q(const char* text) {
    return QString::fromUtf8(text);
}

QString Q(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// Presses a key on the widget that has the focus, as the keyboard would.
void Press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, key, mods);
}

// Where the focus is, checked on both sides: the core's control and the widget with Qt's focus.
int FocusedId(const CDialog& dlg) {
    const int id = CoreFocusId();
    EXPECT_EQ(QApplication::focusWidget(), Control(dlg, id)) << "control " << id;
    return id;
}

std::vector<int> TabThrough(const CDialog& dlg, int presses) {
    std::vector<int> order;
    for (int i = 0; i < presses; ++i) {
        Press(Qt::Key_Tab);
        order.push_back(FocusedId(dlg));
    }
    return order;
}

bool GoReadsGo(const CDialog& dlg) {
    return CoreText(dlg, IDC_GO) == u"Go";
}

QWidget* FindTopLevel(const QString& title) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title)
            return w;
    return nullptr;
}

QMenu* OpenPopupMenu() {
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

// Three folders and five files.
void FillSmallTree(TempTree& tree) {
    tree.AddFile("a.txt");
    tree.AddFile("b.txt");
    tree.AddFile("one/c.txt");
    tree.AddFile("one/two/d.txt");
    tree.AddFile("three/e.txt");
}

class GuiDialogTest : public ::testing::Test {
protected:
    Watchdog watchdog;
};

TEST_F(GuiDialogTest, StartsEmptyWithFocusInCurrentFolderAndTabsInTemplateOrder) {
    TempTree tree;
    CKestrowDlg dlg;
    const INT_PTR result = RunMainDialog(dlg, [&] {
        QWidget* top = DialogWidgetOf(dlg);
        ASSERT_NE(top, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowActive(top));
        EXPECT_EQ(top->windowTitle(), Q("Kestrow"));
        EXPECT_FALSE(top->windowIcon().isNull());
        EXPECT_FALSE(Control(dlg, IDC_GO)->isEnabled());
        EXPECT_TRUE(Control(dlg, IDC_SET_FOLDER)->isEnabled());
        for (int id : {IDC_CURRENT_FOLDER, IDC_FILE_LIST, IDC_STARTING_FOLDER, IDC_FOLDER_COUNT,
                       IDC_FILE_COUNT})
            EXPECT_EQ(Shown(Control(dlg, id)), QString()) << "control " << id;
        EXPECT_EQ(FocusedId(dlg), IDC_CURRENT_FOLDER);
        // A screen reader announces what each box holds.
        const std::pair<int, const char*> names[] = {{IDC_STARTING_FOLDER, "Starting Folder"},
                                                     {IDC_FOLDER_COUNT, "Total Folder Count"},
                                                     {IDC_FILE_COUNT, "Total File Count"},
                                                     {IDC_CURRENT_FOLDER, "Current folder"},
                                                     {IDC_FILE_LIST, "Newest file names"}};
        for (const auto& [id, name] : names)
            EXPECT_EQ(Control(dlg, id)->accessibleName(), Q(name)) << "control " << id;

        // Go is disabled, so Tab passes it by; Shift+Tab goes back.
        EXPECT_EQ(TabThrough(dlg, 6),
                  (std::vector<int>{IDC_FILE_LIST, IDC_SET_FOLDER, IDC_FOLDER_COUNT, IDC_FILE_COUNT,
                                    IDC_STARTING_FOLDER, IDC_CURRENT_FOLDER}));
        Press(Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(FocusedId(dlg), IDC_STARTING_FOLDER);

        // A folder chosen: Go takes its place in the order.
        AnswerNextFileDialogWith(tree.Root());
        QTest::mouseClick(Control(dlg, IDC_SET_FOLDER), Qt::LeftButton);
        EXPECT_TRUE(Control(dlg, IDC_GO)->isEnabled());
        EXPECT_EQ(FocusedId(dlg), IDC_SET_FOLDER);
        EXPECT_EQ(TabThrough(dlg, 7),
                  (std::vector<int>{IDC_FOLDER_COUNT, IDC_FILE_COUNT, IDC_STARTING_FOLDER,
                                    IDC_CURRENT_FOLDER, IDC_FILE_LIST, IDC_GO, IDC_SET_FOLDER}));
        Press(Qt::Key_Escape);
    });
    EXPECT_EQ(result, IDCANCEL);
}

struct Ending {
    const char* name;
    std::function<void(CKestrowDlg&)> act;
    INT_PTR result;
};
// Shown by name in test listings.
void PrintTo(const Ending& e, std::ostream* os) {
    *os << e.name;
}

class GuiEndingTest : public ::testing::TestWithParam<Ending> {
protected:
    Watchdog watchdog;
};

TEST_P(GuiEndingTest, EndsTheDialog) {
    CKestrowDlg dlg;
    const INT_PTR result = RunMainDialog(dlg, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowActive(DialogWidgetOf(dlg)));
        GetParam().act(dlg);
    });
    EXPECT_EQ(result, GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, GuiEndingTest,
    ::testing::Values(
        Ending{"EnterInEditReadsTheControlsBack",
               [](CKestrowDlg& dlg) {
                   // Typed text reaches the window objects exactly, line breaks as "\r\n".
                   QTest::mouseClick(Control(dlg, IDC_STARTING_FOLDER), Qt::LeftButton);
                   QTest::keyClicks(QApplication::focusWidget(), Q("/srv/a b"));
                   static_cast<QPlainTextEdit*>(Control(dlg, IDC_CURRENT_FOLDER))
                       ->setPlainText(Q("x\ny"));
                   EXPECT_EQ(CoreText(dlg, IDC_CURRENT_FOLDER), u"x\r\ny");
                   QTest::mouseClick(Control(dlg, IDC_CURRENT_FOLDER), Qt::LeftButton);
                   ASSERT_EQ(CoreFocusId(), IDC_CURRENT_FOLDER);
                   Press(Qt::Key_Return); // a multi-line edit does not take it
                   EXPECT_EQ(dlg.m_strStartingFolder, CString(u"/srv/a b"));
                   EXPECT_EQ(dlg.m_strCurrentFolder, CString(u"x\r\ny"));
               },
               IDOK},
        Ending{"KeypadEnter", [](CKestrowDlg&) { Press(Qt::Key_Enter, Qt::KeypadModifier); }, IDOK},
        Ending{"Escape", [](CKestrowDlg&) { Press(Qt::Key_Escape); }, IDCANCEL},
        Ending{"CloseBox", [](CKestrowDlg& dlg) { DialogWidgetOf(dlg)->close(); }, IDCANCEL},
        Ending{"SystemMenuClose",
               [](CKestrowDlg&) {
                   Press(Qt::Key_Space, Qt::AltModifier);
                   QMenu* menu = OpenPopupMenu();
                   ASSERT_NE(menu, nullptr);
                   QTest::keyClick(menu, Qt::Key_C);
               },
               IDCANCEL}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

TEST_F(GuiDialogTest, EnterRightAfterClickingGoCancelsTheRunJustStarted) {
    TempTree tree;
    FillSmallTree(tree);
    CKestrowDlg dlg;
    RunMainDialog(dlg, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowActive(DialogWidgetOf(dlg)));
        AnswerNextFileDialogWith(tree.Root());
        QTest::mouseClick(Control(dlg, IDC_SET_FOLDER), Qt::LeftButton);
        // No event is handled between the click and the key: the walk cannot have ended.
        QTest::mouseClick(Control(dlg, IDC_GO), Qt::LeftButton);
        EXPECT_EQ(CoreText(dlg, IDC_GO), u"Cancel");
        EXPECT_EQ(FocusedId(dlg), IDC_GO);
        Press(Qt::Key_Return);
        EXPECT_TRUE(GoReadsGo(dlg));
        EXPECT_EQ(WaitForSingleObject(dlg.m_pStopEvent->m_hObject, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg.m_hWnd, IDC_SET_FOLDER)));
        EXPECT_TRUE(WaitUntil([&] { return Shown(Control(dlg, IDC_GO)) == Q("Go"); }));
        Press(Qt::Key_Escape);
    });
}

namespace {

// A tree and the totals its finished walk shows.
struct FinishedWalk {
    const char* name;
    std::function<void(TempTree&)> fill;
    const char* folders;
    const char* files;
};
void PrintTo(const FinishedWalk& w, std::ostream* os) {
    *os << w.name;
}

class GuiFinishedWalkTest : public ::testing::TestWithParam<FinishedWalk> {
protected:
    Watchdog watchdog;
};

} // namespace

TEST_P(GuiFinishedWalkTest, ShowsItsExactTotalsInTheWidgets) {
    const FinishedWalk& c = GetParam();
    TempTree tree;
    c.fill(tree);
    CKestrowDlg dlg;
    RunMainDialog(dlg, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowActive(DialogWidgetOf(dlg)));
        AnswerNextFileDialogWith(tree.Root());
        QTest::mouseClick(Control(dlg, IDC_SET_FOLDER), Qt::LeftButton);
        EXPECT_TRUE(
            WaitUntil([&] { return Shown(Control(dlg, IDC_STARTING_FOLDER)) == Q(tree.Root()); }));
        QTest::mouseClick(Control(dlg, IDC_GO), Qt::LeftButton);
        EXPECT_TRUE(WaitUntil([&] {
            return GoReadsGo(dlg) && Shown(Control(dlg, IDC_FOLDER_COUNT)) == Q(c.folders) &&
                   Shown(Control(dlg, IDC_FILE_COUNT)) == Q(c.files) &&
                   Shown(Control(dlg, IDC_GO)) == Q("Go");
        })) << Shown(Control(dlg, IDC_FOLDER_COUNT)).toStdString()
            << " folders, " << Shown(Control(dlg, IDC_FILE_COUNT)).toStdString() << " files";
        // The folder entered last: the tree's own folder when it holds none.
        const QString current = Shown(Control(dlg, IDC_CURRENT_FOLDER));
        if (std::string(c.folders) == "0") {
            EXPECT_EQ(current, Q(tree.Root()));
        } else {
            EXPECT_TRUE(current.startsWith(Q(tree.Root()) + '/')) << current.toStdString();
        }
        // The file list shows the exact text with "\r\n" as line breaks, newest first.
        const std::u16string list = CoreText(dlg, IDC_FILE_LIST);
        if (std::string(c.files) != "0") {
            EXPECT_NE(list.find(u"\r\n"), std::u16string::npos);
        }
        EXPECT_EQ(Shown(Control(dlg, IDC_FILE_LIST)),
                  kplat::qt::ToQString(list).replace(Q("\r\n"), Q("\n")));
        Press(Qt::Key_Escape);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Trees, GuiFinishedWalkTest,
    ::testing::Values(FinishedWalk{"FoldersAndFiles", FillSmallTree, "3", "5"},
                      // Only folders: no file notice ever refreshes the window.
                      FinishedWalk{"FoldersOnly",
                                   [](TempTree& tree) {
                                       tree.AddFolder("a/b/c");
                                       tree.AddFolder("d");
                                   },
                                   "4", "0"},
                      FinishedWalk{"AnEmptyFolder", [](TempTree&) {}, "0", "0"}),
    [](const ::testing::TestParamInfo<FinishedWalk>& info) {
        return std::string(info.param.name);
    });

// Counts the file notices it handles; at the given one it posts a click on Go (Cancel) to the
// Qt event loop and notes what the window showed when the click came. Each notice takes at least
// a few microseconds, so that the walk spans many bursts however fast the machine: a walk that
// fits in one would end before any posted event could be handled.
class FloodDlg : public CKestrowDlg {
public:
    int clickAt = 0;
    int files = 0;
    int filesAtClick = -1;
    std::u16string goAtClick;
    LRESULT CountFileFound(WPARAM wParam, LPARAM lParam) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(5);
        const LRESULT r = OnFileFound(wParam, lParam);
        while (std::chrono::steady_clock::now() < until) {
        }
        if (++files == clickAt)
            QMetaObject::invokeMethod(
                qApp,
                [this] {
                    filesAtClick = files;
                    goAtClick = CoreText(*this, IDC_GO);
                    QTest::mouseClick(Control(*this, IDC_GO), Qt::LeftButton);
                },
                Qt::QueuedConnection);
        return r;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(FloodDlg, CKestrowDlg)
ON_MESSAGE(WM_FILE_FOUND, &FloodDlg::CountFileFound)
END_MESSAGE_MAP()

TEST(GuiDialogFlood, AClickPostedDuringAFloodOfNoticesIsHandledBeforeTheWalkEnds) {
    // 60,000 files of at least 5 microseconds each: at least 37 bursts of 8 ms. Making them takes a
    // while on a busy disk: the time limit counts from the walk.
    TempTree tree;
    constexpr int kFolders = 600, kFiles = 100;
    for (int d = 0; d < kFolders; ++d)
        for (int f = 0; f < kFiles; ++f)
            tree.AddFile("d" + std::to_string(d) + "/f" + std::to_string(f));
    Watchdog watchdog;
    FloodDlg dlg;
    dlg.clickAt = 1000;
    RunMainDialog(dlg, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowActive(DialogWidgetOf(dlg)));
        AnswerNextFileDialogWith(tree.Root());
        QTest::mouseClick(Control(dlg, IDC_SET_FOLDER), Qt::LeftButton);
        QTest::mouseClick(Control(dlg, IDC_GO), Qt::LeftButton);
        EXPECT_TRUE(WaitUntil([&] { return dlg.filesAtClick >= 0 && GoReadsGo(dlg); }, 60000));
        // The click came while the walk was still running, and cancelled it.
        EXPECT_EQ(dlg.goAtClick, u"Cancel") << dlg.filesAtClick << " files at the click";
        EXPECT_LT(dlg.filesAtClick, kFolders * kFiles);
        EXPECT_LT(dlg.m_nFileCount, kFolders * kFiles);
        Press(Qt::Key_Escape);
    });
}

TEST_F(GuiDialogTest, AboutBoxFromTheSystemMenuWhileAWalkGoesOnBehindIt) {
    TempTree tree;
    for (int d = 0; d < 20; ++d)
        for (int f = 0; f < 20; ++f)
            tree.AddFile("d" + std::to_string(d) + "/f" + std::to_string(f));
    CKestrowDlg dlg;
    RunMainDialog(dlg, [&] {
        QWidget* top = DialogWidgetOf(dlg);
        ASSERT_TRUE(QTest::qWaitForWindowActive(top));
        AnswerNextFileDialogWith(tree.Root());
        QTest::mouseClick(Control(dlg, IDC_SET_FOLDER), Qt::LeftButton);
        QTest::mouseClick(Control(dlg, IDC_GO), Qt::LeftButton);

        Press(Qt::Key_Space, Qt::AltModifier);
        QMenu* menu = OpenPopupMenu();
        ASSERT_NE(menu, nullptr);
        const QList<QAction*> actions = menu->actions();
        ASSERT_GE(actions.size(), 2);
        EXPECT_TRUE(actions[actions.size() - 2]->isSeparator());
        EXPECT_EQ(actions.back()->text(), Q("&About Kestrow..."));
        EXPECT_EQ(actions.back()->data().toUInt(), IDM_ABOUT);
        std::vector<unsigned> standard;
        for (QAction* a : actions)
            if (!a->isSeparator() && a != actions.back())
                standard.push_back(a->data().toUInt());
        EXPECT_EQ(standard, (std::vector<unsigned>{SC_MOVE, SC_CLOSE}));

        bool aboutSeen = false;
        QTimer::singleShot(0, [&] {
            QWidget* about = nullptr;
            ASSERT_TRUE(WaitUntil([&] { return (about = FindTopLevel(Q("About Kestrow"))); }));
            aboutSeen = true;
            EXPECT_EQ(about->parentWidget(), top);
            EXPECT_EQ(about->windowModality(), Qt::WindowModal);
            QStringList texts;
            int icons = 0;
            for (QLabel* label : about->findChildren<QLabel*>()) {
                texts << label->text();
                icons += label->pixmap().isNull() ? 0 : 1;
            }
            EXPECT_EQ(icons, 1);
            EXPECT_TRUE(texts.contains(Q("Kestrow, Version 1.0"))) << texts.join('|').toStdString();
            // The owner is disabled by the core but not greyed, and goes on handling notices
            // and refreshing behind the About box until the walk is complete.
            EXPECT_FALSE(IsWindowEnabled(dlg.m_hWnd));
            EXPECT_TRUE(Control(dlg, IDC_GO)->isEnabled());
            EXPECT_TRUE(WaitUntil(
                [&] { return GoReadsGo(dlg) && Shown(Control(dlg, IDC_FILE_COUNT)) == Q("400"); }));
            ASSERT_TRUE(QTest::qWaitForWindowActive(about));
            Press(Qt::Key_Escape);
        });
        QTest::keyClick(menu, Qt::Key_A); // the item's mnemonic; returns when the box has ended
        EXPECT_TRUE(aboutSeen);
        EXPECT_EQ(FindTopLevel(Q("About Kestrow")), nullptr);
        EXPECT_TRUE(IsWindowEnabled(dlg.m_hWnd));
        ASSERT_TRUE(QTest::qWaitForWindowActive(top));

        // A right click on the dialog's background opens the same menu.
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(2, 2),
                                top->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(top, &click);
        menu = OpenPopupMenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->actions().back()->data().toUInt(), IDM_ABOUT);
        menu->close();
        Press(Qt::Key_Escape);
    });
}

TEST_F(GuiDialogTest, DialogUnitsFollowTheApplicationFont) {
    const QFont previous = QApplication::font();
    QApplication::setFont(QFont(Q("DejaVu Sans"), 9));
    int cx = 0, cy = 0;
    kplat::CurrentView()->BaseUnits(cx, cy);
    EXPECT_EQ(cx, 7);
    EXPECT_EQ(cy, 14);
    CKestrowDlg dlg;
    RunMainDialog(dlg, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowActive(DialogWidgetOf(dlg)));
        // 320 x 283 units; the starting-folder edit at 28, 48, 270 x 26.
        EXPECT_EQ(DialogWidgetOf(dlg)->size(), QSize(560, 495));
        QWidget* edit = Control(dlg, IDC_STARTING_FOLDER);
        EXPECT_EQ(QRect(edit->mapTo(edit->window(), QPoint(0, 0)), edit->size()),
                  QRect(49, 84, 473, 46));
        Press(Qt::Key_Escape);
    });
    QApplication::setFont(previous);
}

} // namespace
