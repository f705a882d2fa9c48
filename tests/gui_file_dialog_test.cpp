// The starting folder chosen in the program's file dialog, driven as a user would: by typing,
// by the keyboard in the list, and past names that are not UTF-8.
#include "gui_support.h"

#include "folder_picker.h"
#include "resource.h"
#include "support/flaky_mount.h"
#include "utf.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFileInfo>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using kplat::qt::FolderEntry;
using kplat::qt::FolderPicker;

// A folder name that is not UTF-8, and one of valid UTF-8 (U+FFFD itself) shown the same.
const std::string kBadName = "bad\xff";
const std::string kLookAlikeName = "bad\xef\xbf\xbd";
const QString kShownBad = QStringLiteral("bad\uFFFD");

FolderPicker* OpenPicker() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* picker = dynamic_cast<FolderPicker*>(w); picker && picker->isVisible())
            return picker;
    return nullptr;
}

template <class T> T* Part(FolderPicker& picker, const char* name) {
    return picker.findChild<T*>(QString::fromLatin1(name));
}

QLineEdit* NameEdit(FolderPicker& picker) {
    return Part<QLineEdit>(picker, "fileNameEdit");
}

QListView* List(FolderPicker& picker) {
    return Part<QListView>(picker, "entryList");
}

QLineEdit* Location(FolderPicker& picker) {
    return Part<QLineEdit>(picker, "folderPath");
}

QString Problem(FolderPicker& picker) {
    QLabel* problem = Part<QLabel>(picker, "problem");
    return problem->isVisible() ? problem->text() : QString();
}

// The candidates an ambiguous completion shows, empty while none are shown.
QStringList Candidates(FolderPicker& picker) {
    QStringList texts;
    for (auto* popup : QApplication::topLevelWidgets())
        if (auto* view = qobject_cast<QAbstractItemView*>(popup);
            view && view->objectName() == QStringLiteral("candidates") && view->isVisible())
            for (int row = 0; row < view->model()->rowCount(); ++row)
                texts << view->model()->index(row, 0).data().toString();
    (void)picker;
    return texts;
}

// Sets HOME for the pickers opened while it lives.
class HomeAt {
public:
    explicit HomeAt(const std::string& home) {
        if (const char* old = std::getenv("HOME"))
            m_old = old;
        ::setenv("HOME", home.c_str(), 1);
    }
    ~HomeAt() {
        if (m_old)
            ::setenv("HOME", m_old->c_str(), 1);
        else
            ::unsetenv("HOME");
    }
    HomeAt(const HomeAt&) = delete;
    HomeAt& operator=(const HomeAt&) = delete;

private:
    std::optional<std::string> m_old;
};

// What row of the list shows, in role.
QString Row(FolderPicker& picker, int row, int role = Qt::DisplayRole) {
    return List(picker)->model()->index(row, 0).data(role).toString();
}

void SetCurrentRow(FolderPicker& picker, int row) {
    List(picker)->setCurrentIndex(List(picker)->model()->index(row, 0));
}

// Types into the name field as a user would: ASCII key by key, anything else pasted.
void Type(QLineEdit* edit, const QString& text) {
    for (QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClicks(edit, QString(c));
        else
            edit->insert(QString(c));
    }
}

void Enter(QWidget* widget) {
    QTest::keyClick(widget, Qt::Key_Return);
}

QString Text(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Lets the folder shown be read (it is read on a thread of its own).
void WaitRead(FolderPicker& picker) {
    EXPECT_TRUE(WaitUntil([&] { return !picker.Reading(); }));
}

// The rows of the list that show text, once the folder has been read.
std::vector<int> RowsShowing(FolderPicker& picker, const QString& text) {
    WaitRead(picker);
    std::vector<int> rows;
    for (int row = 0; row < List(picker)->model()->rowCount(); ++row)
        if (Row(picker, row) == text)
            rows.push_back(row);
    return rows;
}

QStringList ListTexts(FolderPicker& picker) {
    WaitRead(picker);
    QStringList texts;
    for (int row = 0; row < List(picker)->model()->rowCount(); ++row)
        texts << Row(picker, row);
    return texts;
}

// Clicks Set Starting Folder and lets drive work the picker; returns once the chooser has
// returned (drive must close the picker).
void Choose(CKestrowDlg& dlg, const std::function<void(FolderPicker&)>& drive) {
    bool driven = false;
    QTimer::singleShot(0, [&] {
        FolderPicker* picker = nullptr;
        ASSERT_TRUE(WaitUntil([&] { return (picker = OpenPicker()); }));
        // Typing goes to the active window: wait until that is the picker.
        ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == picker; }));
        drive(*picker);
        driven = true;
        if (picker->isVisible()) {
            ADD_FAILURE() << "the picker is still open";
            picker->reject();
        }
    });
    QTest::mouseClick(Control(dlg, IDC_SET_FOLDER), Qt::LeftButton);
    ASSERT_TRUE(driven);
    EXPECT_EQ(OpenPicker(), nullptr);
    // The main dialog takes the keyboard back.
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == DialogWidgetOf(dlg); }));
}

std::string StartingFolderBytes(const CKestrowDlg& dlg) {
    return kplat::EncodeFileName(CoreText(dlg, IDC_STARTING_FOLDER));
}

struct Counts {
    int folders = 0;
    int files = 0;
    bool operator==(const Counts&) const = default;
};

// What find sees below folder (passed as an argument, never through a shell).
Counts FindCounts(const std::string& folder) {
    int out[2];
    if (::pipe(out) != 0)
        return {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {"find",    folder, "-mindepth", "1",  "(",       "-type", "d",
                                     "-printf", "d\\n", ")",         "-o", "-printf", "f\\n"};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    Counts counts;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        for (ssize_t i = 0; i < n; ++i) {
            counts.folders += buffer[i] == 'd';
            counts.files += buffer[i] == 'f';
        }
    ::close(out[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || status != 0)
        return {-1, -1};
    return counts;
}

Counts Walk(CKestrowDlg& dlg) {
    QTest::mouseClick(Control(dlg, IDC_GO), Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&] { return CoreText(dlg, IDC_GO) == u"Go"; }));
    const auto number = [&](int id) {
        const std::u16string text = CoreText(dlg, id);
        return text.empty() ? 0 : std::stoi(kplat::EncodeFileName(text));
    };
    return {number(IDC_FOLDER_COUNT), number(IDC_FILE_COUNT)};
}

TEST(GuiFileDialogTest, ConfirmingTheProposedNameInAFolderMakesItTheStartingFolder) {
    Watchdog watchdog;
    TempTree tree;
    tree.AddFile("chosen here/existing.txt");
    tree.AddFolder("chosen here/deeper");
    const std::string folder = (tree.Root() / "chosen here").string();
    const QString root = QString::fromStdString(tree.Root().string());

    // The ways a user gets there, each confirming "_" in the folder.
    struct Way {
        const char* what;
        std::function<void(FolderPicker&)> drive;
    };
    const std::vector<Way> ways = {
        {"the full path and the proposed name, typed",
         [&](FolderPicker& p) {
             Type(NameEdit(p), Text(folder) + QStringLiteral("/_"));
             Enter(NameEdit(p));
         }},
        {"the folder typed, then the name",
         [&](FolderPicker& p) {
             Type(NameEdit(p), Text(folder) + QStringLiteral("/"));
             Enter(NameEdit(p));
             EXPECT_EQ(p.Folder(), folder);
             EXPECT_EQ(NameEdit(p)->selectedText(), QStringLiteral("_"));
             Type(NameEdit(p), QStringLiteral("_"));
             Enter(NameEdit(p));
         }},
        {"the folder entered from the list with the keyboard",
         [&](FolderPicker& p) {
             Type(NameEdit(p), root);
             Enter(NameEdit(p));
             const std::vector<int> rows = RowsShowing(p, QStringLiteral("chosen here"));
             ASSERT_EQ(rows.size(), 1u);
             List(p)->setFocus();
             SetCurrentRow(p, rows[0]);
             Enter(List(p));
             EXPECT_EQ(p.Folder(), folder);
             EXPECT_EQ(NameEdit(p)->text(), QStringLiteral("_"));
             NameEdit(p)->setFocus();
             Enter(NameEdit(p));
         }},
        {"one level too deep, Backspace in the list, then Open",
         [&](FolderPicker& p) {
             Type(NameEdit(p), Text(folder) + QStringLiteral("/deeper/"));
             Enter(NameEdit(p));
             List(p)->setFocus();
             QTest::keyClick(List(p), Qt::Key_Backspace);
             EXPECT_EQ(p.Folder(), folder);
             WaitRead(p);
             EXPECT_EQ(Row(p, List(p)->currentIndex().row()), QStringLiteral("deeper"));
             QTest::mouseClick(Part<QPushButton>(p, "openButton"), Qt::LeftButton);
         }},
    };

    CKestrowDlg dlg;
    RunMainDialog(dlg, [&] {
        QWidget* top = DialogWidgetOf(dlg);
        ASSERT_TRUE(QTest::qWaitForWindowActive(top));
        for (const Way& way : ways) {
            SCOPED_TRACE(way.what);
            Choose(dlg, [&](FolderPicker& p) {
                // After the first choice the picker opens where the last one left it.
                if (&way != &ways.front()) {
                    EXPECT_EQ(p.Folder(), folder);
                }
                EXPECT_EQ(p.parentWidget(), top);
                EXPECT_EQ(p.windowModality(), Qt::WindowModal);
                EXPECT_FALSE(IsWindowEnabled(dlg.m_hWnd));
                // The proposed name waits, selected, where typing goes.
                EXPECT_EQ(QApplication::focusWidget(), NameEdit(p));
                EXPECT_EQ(NameEdit(p)->selectedText(), QStringLiteral("_"));
                way.drive(p);
            });
            EXPECT_EQ(CoreText(dlg, IDC_STARTING_FOLDER), kplat::DecodeFileName(folder));
            EXPECT_TRUE(WaitUntil(
                [&] { return Shown(Control(dlg, IDC_STARTING_FOLDER)) == Text(folder); }));
            EXPECT_TRUE(Control(dlg, IDC_GO)->isEnabled());
            EXPECT_TRUE(IsWindowEnabled(dlg.m_hWnd));
            ASSERT_TRUE(QTest::qWaitForWindowActive(top));
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
    // No history has anywhere to go: Qt's settings live where nothing can be written.
    const QSettings history(QSettings::UserScope, QStringLiteral("QtProject"));
    EXPECT_TRUE(history.fileName().startsWith(QStringLiteral("/dev/null/")))
        << history.fileName().toStdString();
    EXPECT_FALSE(QFileInfo::exists(history.fileName()));
}

// At the top of the file system a folder entered from the list is "/" and its name, never
// "//" and its name, and "_" confirmed there chooses the top itself.
TEST(GuiFileDialogTest, AtTheTopOfTheFileSystemNamesJoinWithOneSlash) {
    Watchdog watchdog;
    TempTree tree;
    // A folder at the top that is sure to be there: the first on the way to the temporary tree.
    const std::string top = tree.Path().substr(1, tree.Path().find('/', 1) - 1);
    const std::string folder = "/" + top;

    CKestrowDlg dlg;
    RunMainDialog(dlg, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowActive(DialogWidgetOf(dlg)));
        Choose(dlg, [&](FolderPicker& p) {
            Type(NameEdit(p), QStringLiteral("/"));
            Enter(NameEdit(p));
            EXPECT_EQ(p.Folder(), "/");
            const std::vector<int> rows = RowsShowing(p, Text(top));
            ASSERT_EQ(rows.size(), 1u);
            List(p)->setFocus();
            SetCurrentRow(p, rows[0]);
            Enter(List(p));
            EXPECT_EQ(p.Folder(), folder);
            NameEdit(p)->setFocus();
            Enter(NameEdit(p));
        });
        EXPECT_EQ(StartingFolderBytes(dlg), folder);
        Choose(dlg, [&](FolderPicker& p) {
            EXPECT_EQ(p.Folder(), folder);
            List(p)->setFocus();
            QTest::keyClick(List(p), Qt::Key_Backspace);
            EXPECT_EQ(p.Folder(), "/");
            WaitRead(p);
            EXPECT_EQ(Row(p, List(p)->currentIndex().row()), Text(top));
            QTest::mouseClick(Part<QPushButton>(p, "openButton"), Qt::LeftButton);
        });
        EXPECT_EQ(CoreText(dlg, IDC_STARTING_FOLDER), u"/");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
}

// Two folders that look alike, one of them not UTF-8: each is listed, and the one entered is
// the one walked, byte for byte.
TEST(GuiFileDialogTest, AFolderNameThatIsNotUtf8IsListedAndWalkedExactly) {
    Watchdog watchdog;
    TempTree tree;
    tree.AddFile(kBadName + "/one/a");
    tree.AddFile(kBadName + "/two/b");
    tree.AddFile(kBadName + "/c");
    tree.AddFile(kLookAlikeName + "/only");
    const QString root = QString::fromStdString(tree.Root().string());

    CKestrowDlg dlg;
    RunMainDialog(dlg, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowActive(DialogWidgetOf(dlg)));
        std::vector<std::string> walked;
        for (int pick = 0; pick < 2; ++pick) {
            SCOPED_TRACE(pick);
            std::string entered;
            Choose(dlg, [&](FolderPicker& p) {
                Type(NameEdit(p), root + QStringLiteral("/"));
                Enter(NameEdit(p));
                const std::vector<int> rows = RowsShowing(p, kShownBad);
                ASSERT_EQ(rows.size(), 2u);
                // The one that is not UTF-8 tells its bytes.
                QStringList tips = {Row(p, rows[0], Qt::ToolTipRole),
                                    Row(p, rows[1], Qt::ToolTipRole)};
                tips.sort();
                EXPECT_EQ(tips, QStringList({"", "bad\\xFF (not UTF-8)"}));
                // One by a double click, the other from the keyboard.
                const QModelIndex item = List(p)->model()->index(rows[pick], 0);
                if (pick == 0) {
                    ASSERT_TRUE(WaitUntil([&] { return !List(p)->visualRect(item).isEmpty(); }));
                    QTest::mouseClick(List(p)->viewport(), Qt::LeftButton, Qt::NoModifier,
                                      List(p)->visualRect(item).center());
                    QTest::mouseDClick(List(p)->viewport(), Qt::LeftButton, Qt::NoModifier,
                                       List(p)->visualRect(item).center());
                } else {
                    List(p)->setFocus();
                    List(p)->setCurrentIndex(item);
                    Enter(List(p));
                }
                entered = p.Folder();
                // The list shows what that folder holds, folders first.
                const bool bad = entered == (tree.Root() / kBadName).string();
                EXPECT_EQ(ListTexts(p),
                          bad ? QStringList({"one", "two", "c"}) : QStringList({"only"}));
                Enter(NameEdit(p));
            });
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            EXPECT_EQ(StartingFolderBytes(dlg), entered);
            const Counts expected = FindCounts(entered);
            EXPECT_EQ(Walk(dlg), expected);
            walked.push_back(entered);
        }
        std::vector<std::string> both = {(tree.Root() / kBadName).string(),
                                         (tree.Root() / kLookAlikeName).string()};
        std::sort(walked.begin(), walked.end());
        std::sort(both.begin(), both.end());
        EXPECT_EQ(walked, both);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
}

// A name shown with U+FFFD can be typed as shown when only one entry looks like it; where
// two do, the picker asks for the list instead of guessing.
TEST(GuiFileDialogTest, TypingAShownNamePicksItWhenUnambiguous) {
    Watchdog watchdog;
    const std::string odd = "odd\xfe";
    TempTree tree;
    tree.AddFile(odd + "/inside");
    tree.AddFolder(kBadName);
    tree.AddFolder(kLookAlikeName);
    const QString root = QString::fromStdString(tree.Root().string());
    const std::string oddFolder = (tree.Root() / odd).string();
    const QString shownOdd = QStringLiteral("odd\uFFFD");

    CKestrowDlg dlg;
    RunMainDialog(dlg, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowActive(DialogWidgetOf(dlg)));
        {
            SCOPED_TRACE("the whole path typed, the odd name as shown");
            Choose(dlg, [&](FolderPicker& p) {
                Type(NameEdit(p), root + QStringLiteral("/") + shownOdd + QStringLiteral("/_"));
                Enter(NameEdit(p));
            });
            EXPECT_EQ(StartingFolderBytes(dlg), oddFolder);
        }
        {
            SCOPED_TRACE("the shown name typed in its folder moves into it");
            Choose(dlg, [&](FolderPicker& p) {
                Type(NameEdit(p), root);
                Enter(NameEdit(p));
                Type(NameEdit(p), shownOdd);
                Enter(NameEdit(p));
                EXPECT_EQ(p.Folder(), oddFolder);
                EXPECT_EQ(ListTexts(p), QStringList({"inside"}));
                Enter(NameEdit(p));
            });
            EXPECT_EQ(StartingFolderBytes(dlg), oddFolder);
        }
        {
            SCOPED_TRACE("two names shown alike: nothing is guessed");
            Choose(dlg, [&](FolderPicker& p) {
                Type(NameEdit(p), root + QStringLiteral("/") + kShownBad + QStringLiteral("/_"));
                Enter(NameEdit(p));
                EXPECT_TRUE(p.isVisible());
                EXPECT_TRUE(WaitUntil([&] { return Part<QLabel>(p, "problem")->isVisible(); }));
                EXPECT_TRUE(Part<QLabel>(p, "problem")->text().contains(kShownBad));
                QTest::keyClick(NameEdit(p), Qt::Key_Escape);
            });
            EXPECT_EQ(CoreText(dlg, IDC_STARTING_FOLDER), u"");
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
}

// On a file system whose every operation fails at its first attempt with an error that passes
// (and whose listings give no entry types), a typed path is followed, folders are listed as
// folders and entered, and the folder is confirmed.
TEST(GuiFileDialogTest, ErrorsThatPassCostTheUserNothing) {
    Watchdog watchdog;
    TempTree tree;
    tree.AddFile("a/b/c/inside");
    tree.AddFolder("a/b/other");
    FlakyMount fs(tree.Path(), {"--fail", "all", "--no-types"});
    if (!fs.Ok())
        GTEST_SKIP() << fs.Why();
    const std::string c = fs.Path() + "/a/b/c";

    CKestrowDlg dlg;
    RunMainDialog(dlg, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowActive(DialogWidgetOf(dlg)));
        Choose(dlg, [&](FolderPicker& p) {
            Type(NameEdit(p), Text(fs.Path()) + QStringLiteral("/a/b/"));
            Enter(NameEdit(p));
            EXPECT_EQ(p.Folder(), fs.Path() + "/a/b");
            EXPECT_EQ(ListTexts(p), QStringList({"c", "other"}));
            List(p)->setFocus();
            SetCurrentRow(p, 0);
            Enter(List(p));
            EXPECT_EQ(p.Folder(), c);
            EXPECT_EQ(ListTexts(p), QStringList({"inside"}));
            Enter(NameEdit(p));
        });
        EXPECT_EQ(StartingFolderBytes(dlg), c);
        EXPECT_GT(fs.Injected(), 0);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
}

// Tab completes what was typed, in the name field and in the location: the only match, or as
// far as the matches agree, then shows them; with nothing typed, Tab moves on as ever.
TEST(GuiFileDialogTest, TabCompletesATypedNameOrPath) {
    Watchdog watchdog;
    TempTree tree;
    tree.AddFile("chosen here/file.txt");
    tree.AddFolder("chosen here/inner");
    tree.AddFolder("choice");
    TempTree home;
    home.AddFolder("Desk");
    const HomeAt homeAt(home.Path());
    const QString root = Text(tree.Path());

    CKestrowDlg dlg;
    RunMainDialog(dlg, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowActive(DialogWidgetOf(dlg)));
        Choose(dlg, [&](FolderPicker& p) {
            QTest::keyClick(NameEdit(p), Qt::Key_Tab);
            EXPECT_EQ(QApplication::focusWidget(), Part<QPushButton>(p, "openButton"));
            NameEdit(p)->setFocus();
            NameEdit(p)->selectAll();

            Type(NameEdit(p), root + QStringLiteral("/chos"));
            QTest::keyClick(NameEdit(p), Qt::Key_Tab);
            EXPECT_EQ(NameEdit(p)->text(), root + QStringLiteral("/chosen here/"));
            EXPECT_EQ(QApplication::focusWidget(), NameEdit(p));
            // Two matches that agree no further: both are offered, and one is taken.
            Type(NameEdit(p), QStringLiteral("f"));
            QTest::keyClick(NameEdit(p), Qt::Key_Backspace);
            QTest::keyClick(NameEdit(p), Qt::Key_Tab);
            const QStringList both = {root + QStringLiteral("/chosen here/inner/"),
                                      root + QStringLiteral("/chosen here/file.txt")};
            ASSERT_TRUE(WaitUntil([&] { return !Candidates(p).isEmpty(); }));
            EXPECT_EQ(Candidates(p), both);
            QWidget* popup = QApplication::activePopupWidget();
            ASSERT_NE(popup, nullptr);
            QTest::keyClick(popup, Qt::Key_Down);
            QTest::keyClick(popup, Qt::Key_Down);
            QTest::keyClick(popup, Qt::Key_Return);
            EXPECT_EQ(NameEdit(p)->text(), both[1]);
            EXPECT_TRUE(Candidates(p).isEmpty());

            // "~" is the home folder, in completion and when confirmed.
            NameEdit(p)->selectAll();
            Type(NameEdit(p), QStringLiteral("~/De"));
            QTest::keyClick(NameEdit(p), Qt::Key_Tab);
            EXPECT_EQ(NameEdit(p)->text(), QStringLiteral("~/Desk/"));
            Enter(NameEdit(p));
            EXPECT_EQ(p.Folder(), home.Path("Desk"));

            // The location completes folders only.
            QTest::keyClick(NameEdit(p), Qt::Key_L, Qt::ControlModifier);
            EXPECT_EQ(QApplication::focusWidget(), Location(p));
            Type(Location(p), root + QStringLiteral("/chosen here/"));
            QTest::keyClick(Location(p), Qt::Key_Tab);
            EXPECT_EQ(Location(p)->text(), root + QStringLiteral("/chosen here/inner/"));
            Enter(Location(p));
            EXPECT_EQ(p.Folder(), tree.Path("chosen here/inner"));
            Enter(NameEdit(p));
        });
        EXPECT_EQ(StartingFolderBytes(dlg), tree.Path("chosen here/inner"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
}

// The location takes a typed folder, relative to the one shown or from "~"; one that cannot be
// opened is said so, and the location, left, shows again where the picker is.
TEST(GuiFileDialogTest, TheLocationGoesToATypedFolder) {
    Watchdog watchdog;
    TempTree tree;
    tree.AddFolder("a/b");
    const QString root = Text(tree.Path());
    CKestrowDlg dlg;
    RunMainDialog(dlg, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowActive(DialogWidgetOf(dlg)));
        Choose(dlg, [&](FolderPicker& p) {
            QTest::keyClick(NameEdit(p), Qt::Key_L, Qt::ControlModifier);
            EXPECT_EQ(Location(p)->selectedText(), Location(p)->text());
            Type(Location(p), root + QStringLiteral("/a"));
            Enter(Location(p));
            EXPECT_EQ(p.Folder(), tree.Path("a"));
            EXPECT_EQ(QApplication::focusWidget(), NameEdit(p));
            EXPECT_EQ(NameEdit(p)->selectedText(), QStringLiteral("_"));

            QTest::keyClick(NameEdit(p), Qt::Key_L, Qt::ControlModifier);
            Type(Location(p), QStringLiteral("b/../missing"));
            Enter(Location(p));
            EXPECT_EQ(p.Folder(), tree.Path("a"));
            EXPECT_TRUE(Problem(p).contains(QStringLiteral("missing"))) << Problem(p).toStdString();
            List(p)->setFocus();
            EXPECT_EQ(Location(p)->text(), Text(tree.Path("a")));

            QTest::keyClick(NameEdit(p), Qt::Key_L, Qt::ControlModifier);
            Type(Location(p), QStringLiteral("b"));
            Enter(Location(p));
            EXPECT_EQ(p.Folder(), tree.Path("a/b"));
            Enter(NameEdit(p));
        });
        EXPECT_EQ(StartingFolderBytes(dlg), tree.Path("a/b"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
}

// Beside the list: the home folder, the top, the working folder and the mounted volumes (here a
// FUSE mount of the test's own), each reached by a click or from the keyboard.
TEST(GuiFileDialogTest, PlacesLeadToHomeTheTopTheWorkingFolderAndVolumes) {
    Watchdog watchdog;
    TempTree home;
    TempTree volume;
    volume.AddFile("on the volume");
    const HomeAt homeAt(home.Path());
    FlakyMount fs(volume.Path(), {});
    const std::string working = std::filesystem::current_path().string();
    CKestrowDlg dlg;
    RunMainDialog(dlg, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowActive(DialogWidgetOf(dlg)));
        Choose(dlg, [&](FolderPicker& p) {
            auto* places = Part<QListWidget>(p, "places");
            ASSERT_NE(places, nullptr);
            ASSERT_GE(places->count(), 3);
            const auto tip = [&](int row) { return places->item(row)->toolTip(); };
            EXPECT_EQ(places->item(0)->text(), QStringLiteral("Home"));
            EXPECT_EQ(tip(0), Text(home.Path()));
            EXPECT_EQ(tip(1), QStringLiteral("/"));
            EXPECT_EQ(tip(2), Text(working));
            for (int row = 3; row < places->count(); ++row)
                EXPECT_FALSE(tip(row).startsWith(QStringLiteral("/proc")))
                    << tip(row).toStdString();

            QTest::mouseClick(places->viewport(), Qt::LeftButton, Qt::NoModifier,
                              places->visualItemRect(places->item(1)).center());
            EXPECT_EQ(p.Folder(), "/");
            places->setFocus();
            places->setCurrentRow(0);
            Enter(places);
            EXPECT_EQ(p.Folder(), home.Path());
            if (fs.Ok()) {
                int row = 3;
                while (row < places->count() && tip(row) != Text(fs.Path()))
                    ++row;
                ASSERT_LT(row, places->count()) << "the mount is not among the places";
                places->setCurrentRow(row);
                Enter(places);
                EXPECT_EQ(p.Folder(), fs.Path());
                EXPECT_EQ(ListTexts(p), QStringList({"on the volume"}));
            }
            QTest::keyClick(NameEdit(p), Qt::Key_Escape);
        });
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
    if (!fs.Ok())
        GTEST_SKIP() << "no volume to show: " << fs.Why();
}

// Names are listed in natural order, and a name cut short shows the whole of it in its tool tip.
TEST(GuiFileDialogTest, NamesComeInNaturalOrderAndCutNamesShowWholeInTheirToolTip) {
    Watchdog watchdog;
    TempTree tree;
    const std::string longName = "file20 " + std::string(200, 'w');
    for (const std::string& name :
         {std::string("file10"), std::string("file9"), std::string("file1"), longName})
        tree.AddFile(name);
    CKestrowDlg dlg;
    RunMainDialog(dlg, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowActive(DialogWidgetOf(dlg)));
        Choose(dlg, [&](FolderPicker& p) {
            p.MoveTo(tree.Path());
            EXPECT_EQ(ListTexts(p), QStringList({"file1", "file9", "file10", Text(longName)}));
            const auto tipOf = [&](int row) {
                QWidget* viewport = List(p)->viewport();
                const QPoint at = List(p)->visualRect(List(p)->model()->index(row, 0)).center();
                QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
                QApplication::sendEvent(viewport, &help);
                const QString text = QToolTip::isVisible() ? QToolTip::text() : QString();
                QToolTip::hideText();
                return text;
            };
            EXPECT_EQ(tipOf(0), QString());
            EXPECT_EQ(tipOf(3), Text(longName));
            QTest::keyClick(NameEdit(p), Qt::Key_Escape);
        });
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
}

// Neither the confirmed name nor its folder has to exist: a path into a missing folder is taken
// as typed, made clean, and its walk ends at once with nothing found.
TEST(GuiFileDialogTest, APathIntoAMissingFolderIsTakenAsTyped) {
    Watchdog watchdog;
    TempTree tree;
    const QString root = QString::fromStdString(tree.Root().string());
    CKestrowDlg dlg;
    RunMainDialog(dlg, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowActive(DialogWidgetOf(dlg)));
        Choose(dlg, [&](FolderPicker& p) {
            Type(NameEdit(p), root + QStringLiteral("/missing//deeper/./_"));
            Enter(NameEdit(p));
        });
        EXPECT_EQ(StartingFolderBytes(dlg), tree.Path() + "/missing/deeper");
        EXPECT_EQ(Walk(dlg), Counts{});
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
}

TEST(GuiFileDialogTest, CancellingGivesNoFolderAndLeavesGoAsItWas) {
    Watchdog watchdog;
    TempTree tree;
    CKestrowDlg dlg;
    RunMainDialog(dlg, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowActive(DialogWidgetOf(dlg)));
        AnswerNextFileDialogWith(tree.Root());
        QTest::mouseClick(Control(dlg, IDC_SET_FOLDER), Qt::LeftButton);
        ASSERT_TRUE(Control(dlg, IDC_GO)->isEnabled());
        const std::vector<std::pair<const char*, std::function<void(FolderPicker&)>>> ways = {
            {"Escape", [](FolderPicker& p) { QTest::keyClick(NameEdit(p), Qt::Key_Escape); }},
            {"Cancel",
             [](FolderPicker& p) {
                 Type(NameEdit(p), QStringLiteral("/tmp/_"));
                 QTest::mouseClick(Part<QPushButton>(p, "cancelButton"), Qt::LeftButton);
             }},
        };
        for (const auto& [what, cancel] : ways) {
            SCOPED_TRACE(what);
            Choose(dlg, cancel);
            EXPECT_EQ(CoreText(dlg, IDC_STARTING_FOLDER), u"");
            EXPECT_TRUE(Control(dlg, IDC_GO)->isEnabled());
            EXPECT_TRUE(IsWindowEnabled(dlg.m_hWnd));
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
}

// A folder whose listing does not come (a dead network mount, here a reader held back) leaves
// the picker answering: it says it is reading, another folder can be chosen, and the listing
// shows when it comes.
TEST(GuiFileDialogTest, AFolderThatDoesNotAnswerLeavesThePickerResponsive) {
    Watchdog watchdog;
    TempTree tree;
    tree.AddFile("stuck/late");
    tree.AddFolder("fine/inner");
    const std::string stuck = (tree.Root() / "stuck").string();
    const std::string fine = (tree.Root() / "fine").string();

    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        void Open() {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                open = true;
            }
            opened.notify_all();
        }
    };
    // Opens the gate and puts the plain reader back however the test ends; a reader still
    // held then ends on its own, touching only what it shares with the gate.
    struct HeldReader {
        std::shared_ptr<Gate> gate = std::make_shared<Gate>();
        explicit HeldReader(const std::string& held) {
            kplat::qt::SetFolderReader(
                [gate = gate, held](const std::string& folder, std::vector<FolderEntry>& entries) {
                    if (folder == held) {
                        std::unique_lock<std::mutex> lock(gate->mutex);
                        gate->opened.wait(lock, [&] { return gate->open; });
                    }
                    return kplat::qt::ListFolder(folder, entries);
                });
        }
        ~HeldReader() {
            gate->Open();
            kplat::qt::SetFolderReader(nullptr);
        }
    } reader(stuck);

    CKestrowDlg dlg;
    RunMainDialog(dlg, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowActive(DialogWidgetOf(dlg)));
        Choose(dlg, [&](FolderPicker& p) {
            Type(NameEdit(p), Text(stuck) + QStringLiteral("/"));
            Enter(NameEdit(p));
            EXPECT_EQ(p.Folder(), stuck);
            EXPECT_TRUE(p.Reading());
            EXPECT_TRUE(Part<QLabel>(p, "problem")->text().startsWith(QStringLiteral("Reading")));
            // Still answering: off to another folder, read as usual.
            Type(NameEdit(p), Text(fine) + QStringLiteral("/"));
            Enter(NameEdit(p));
            EXPECT_EQ(p.Folder(), fine);
            EXPECT_EQ(ListTexts(p), QStringList({"inner"}));
            // Back, and the listing shows once the folder answers.
            Type(NameEdit(p), Text(stuck) + QStringLiteral("/"));
            Enter(NameEdit(p));
            EXPECT_TRUE(p.Reading());
            // A Tab there waits for the listing, and completes once it comes.
            Type(NameEdit(p), QStringLiteral("la"));
            QTest::keyClick(NameEdit(p), Qt::Key_Tab);
            EXPECT_EQ(NameEdit(p)->text(), QStringLiteral("la"));
            EXPECT_EQ(QApplication::focusWidget(), NameEdit(p));
            reader.gate->Open();
            EXPECT_EQ(ListTexts(p), QStringList({"late"}));
            EXPECT_EQ(NameEdit(p)->text(), QStringLiteral("late"));
            EXPECT_FALSE(Part<QLabel>(p, "problem")->isVisible());
            NameEdit(p)->selectAll();
            Type(NameEdit(p), QStringLiteral("_"));
            Enter(NameEdit(p));
        });
        EXPECT_EQ(StartingFolderBytes(dlg), stuck);
        {
            SCOPED_TRACE("opening again in the last folder, which no longer answers");
            const HeldReader again(stuck);
            Choose(dlg, [&](FolderPicker& p) {
                EXPECT_EQ(p.Folder(), stuck);
                EXPECT_TRUE(p.Reading());
                QTest::keyClick(NameEdit(p), Qt::Key_Escape);
            });
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
}

} // namespace
