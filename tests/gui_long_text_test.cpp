// Very long texts in a multi-line edit: the widget holds only the beginning it can show, and
// whatever the user does with the text (edit, select, copy) sees the exact whole text.
#include "gui_support.h"

#include "controls.h"
#include "resource.h"
#include "text_convert.h"
#include "window_api.h"

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace {

struct PartCase {
    const char16_t* text;
    std::size_t rows, columns;
    bool wrap;
    const char16_t* shown;
    bool part;
};

TEST(GuiLongText, LinesForDisplayKeepsWhatFillsTheRowsAndSaysWhatItLeftOut) {
    const PartCase cases[] = {
        {u"", 2, 3, true, u"", false},
        {u"abc", 1, 3, true, u"abc", false},
        {u"abcdefgh", 2, 3, true, u"abcdef", true},
        {u"ab\r\ncd", 5, 3, true, u"ab\ncd", false},
        {u"ab\r\ncd\r\nef", 2, 3, true, u"ab\ncd\n", true},
        {u"abcdef\r\nxy", 3, 2, false, u"ab\nxy", true},
        {u"ab\r\nxyz", 3, 2, false, u"ab\nxy", true},
        {u"a\nb\r", 4, 2, true, u"a\nb\r", false}, // only "\r\n" is a line break of its own
    };
    for (const PartCase& c : cases) {
        bool part = !c.part;
        const QString shown = kplat::qt::LinesForDisplay(c.text, c.rows, c.columns, c.wrap, part);
        EXPECT_EQ(shown, QString::fromUtf16(c.shown)) << QString::fromUtf16(c.text).toStdString();
        EXPECT_EQ(part, c.part) << QString::fromUtf16(c.text).toStdString();
        // Wrapped, what is shown is the beginning of what the whole text shows.
        if (c.wrap) {
            EXPECT_TRUE(kplat::qt::LinesForDisplay(c.text).startsWith(shown));
        }
    }
}

// A folder 20,000 levels deep: about 300,000 code units, no line break.
std::u16string DeepPath() {
    std::u16string path;
    for (int level = 0; level < 20000; ++level)
        path += u"/level" + std::u16string(1, static_cast<char16_t>(u'a' + level % 26)) + u"xyz";
    return path;
}

TEST(GuiLongText, EditHoldsThePartInViewUntilTheUserReachesForTheWholeText) {
    Watchdog watchdog;
    const std::u16string path = DeepPath();
    CKestrowDlg dlg;
    RunMainDialog(dlg, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowActive(DialogWidgetOf(dlg)));
        auto* edit = static_cast<kplat::qt::MultiLineEdit*>(Control(dlg, IDC_CURRENT_FOLDER));
        const HWND hwnd = GetDlgItem(dlg.m_hWnd, IDC_CURRENT_FOLDER);
        const QString whole = kplat::qt::ToQString(path);
        auto showProgramText = [&] {
            ASSERT_TRUE(SetWindowTextW(hwnd, path.c_str()));
            ASSERT_TRUE(WaitUntil([&] { return edit->HoldsPart(); }));
            EXPECT_LT(Shown(edit).size(), 20000);
            EXPECT_TRUE(whole.startsWith(Shown(edit)));
            EXPECT_GT(Shown(edit).size(), 200); // more than two lines of it
        };

        // A click loads the whole text; the program's next text is held in part again.
        showProgramText();
        QTest::mouseClick(edit->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        EXPECT_FALSE(edit->HoldsPart());
        EXPECT_EQ(Shown(edit), whole);

        // Typing at the end of the whole text: the window's text is the exact whole plus it.
        SetWindowTextW(hwnd, u"");
        ASSERT_TRUE(WaitUntil([&] { return Shown(edit).isEmpty(); }));
        showProgramText();
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Q);
        EXPECT_EQ(CoreText(dlg, IDC_CURRENT_FOLDER), path + u"q");

        // Select all and copy: the clipboard holds the whole text.
        showProgramText();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), whole);
        EXPECT_EQ(CoreText(dlg, IDC_CURRENT_FOLDER), path); // nothing changed by it

        QTest::keyClick(edit, Qt::Key_Escape);
    });
}

// Each text the program sets is shown from its first line with the caret at its start, as a
// fresh edit shows it, also in the focused edit and after the user scrolled it to the end.
TEST(GuiLongText, ProgramTextIsShownFromItsFirstLine) {
    Watchdog watchdog;
    CKestrowDlg dlg;
    RunMainDialog(dlg, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowActive(DialogWidgetOf(dlg)));
        auto* edit = static_cast<QPlainTextEdit*>(Control(dlg, IDC_FILE_LIST));
        const HWND hwnd = GetDlgItem(dlg.m_hWnd, IDC_FILE_LIST);
        edit->setFocus();
        auto lines = [](int first) {
            std::u16string text;
            for (int i = first; i < first + 40; ++i)
                text += u"name" + kplat::qt::ToU16(QString::number(i)) + u".txt\r\n";
            return text;
        };
        for (int round = 0; round < 3; ++round) {
            const std::u16string text = lines(round * 100);
            ASSERT_TRUE(SetWindowTextW(hwnd, text.c_str()));
            ASSERT_TRUE(WaitUntil([&] {
                return Shown(edit).startsWith(QStringLiteral("name%1.txt").arg(round * 100));
            }));
            QApplication::processEvents();
            EXPECT_EQ(edit->cursorForPosition(QPoint(4, 4)).blockNumber(), 0) << "round " << round;
            EXPECT_EQ(edit->textCursor().position(), 0) << "round " << round;
            // The user scrolls to the end; the next text is shown from its start again.
            QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier);
        }
        QTest::keyClick(edit, Qt::Key_Escape);
    });
}

} // namespace
