// Both dialogs at every font the desktop may give: every control inside its dialog and group,
// no two overlapping, every text fitting by its font's metrics, and every frame drawn on all
// four sides. A process runs at one scale (QT_SCALE_FACTOR or QT_FONT_DPI, fixed when the
// application starts), so the test list runs this suite once per scale; the rows are fonts.
#include "gui_support.h"

#include "KestrowDlg.h"
#include "controls.h"
#include "icons.h"
#include "qt_view.h"
#include "resource.h"
#include "window_api.h"
#include "window_registry.h"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QBackingStore>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct FontRow {
    const char* family;
    int points;
};

void PrintTo(const FontRow& row, std::ostream* os) {
    *os << row.family << " " << row.points << " pt";
}

std::string RowName(const ::testing::TestParamInfo<FontRow>& info) {
    std::string name;
    for (const char* c = info.param.family; *c; ++c)
        if (*c != ' ')
            name += *c;
    return name + "_" + std::to_string(info.param.points) + "pt";
}

// The scale this process runs at, for the failure messages.
std::string Scale() {
    std::string scale;
    for (const char* variable : {"QT_SCALE_FACTOR", "QT_FONT_DPI"})
        if (const char* value = std::getenv(variable))
            scale += std::string(variable) + "=" + value + " ";
    return scale.empty() ? "scale 1, 96 dpi" : scale;
}

// A control of a dialog with its widget.
struct Shown {
    const kplat::Window* window;
    QWidget* widget;
    QRect rect; // in the dialog's coordinates
};

std::vector<Shown> ControlsOf(HWND dialog) {
    std::vector<Shown> controls;
    for (const kplat::Window* c : kplat::FromHandle(dialog)->children) {
        QWidget* w = kplat::qt::WidgetOf(c->handle);
        if (w && w->isVisible())
            controls.push_back({c, w, QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size())});
    }
    return controls;
}

QString Describe(const Shown& c) {
    return QStringLiteral("control %1 \"%2\"")
        .arg(c.window->id)
        .arg(QString::fromUtf16(c.window->text.GetString(),
                                static_cast<qsizetype>(c.window->text.GetLength())));
}

int Luminance(QRgb p) {
    return (qRed(p) * 299 + qGreen(p) * 587 + qBlue(p) * 114) / 1000;
}

// Whether a line differing from the colours on both sides of it (by at least 20 of 255 in
// luminance) crosses the scan from device pixel `from` to `to` (exclusive) along one axis.
bool LineCrosses(const QImage& shot, bool vertical, int fixed, int from, int to, QRgb outside,
                 QRgb inside) {
    for (int v = from; v < to; ++v) {
        const QPoint p = vertical ? QPoint(fixed, v) : QPoint(v, fixed);
        if (!shot.rect().contains(p))
            continue;
        const int l = Luminance(shot.pixel(p));
        if (std::abs(l - Luminance(outside)) >= 20 && std::abs(l - Luminance(inside)) >= 20)
            return true;
    }
    return false;
}

// Each side of a framed control shows its line, near the end of the side (clear of
// titles and labels), within a few logical pixels of where the side should be.
void ExpectFrameOnEverySide(const QImage& shot, qreal dpr, const Shown& c, QRgb window,
                            int groupTitleHeight) {
    const bool group = c.window->kind == kplat::WindowKind::GroupBox;
    QRect r = c.rect;
    if (group)
        r.setTop(r.top() + groupTitleHeight / 2);
    auto d = [dpr](qreal logical) { return static_cast<int>(std::floor(logical * dpr)); };
    const int reach = d(3);
    const qreal xq = r.left() + r.width() * 0.9, yq = r.top() + r.height() * 0.75;
    // The inside colour is taken well inside the frame on the same scan line.
    auto insideAt = [&](QPointF logical) {
        return group ? window : shot.pixel(d(logical.x()), d(logical.y()));
    };
    struct Side {
        const char* name;
        bool vertical;
        int fixed, edge;
        QPointF inside;
    };
    const Side sides[] = {
        {"top", true, d(xq), d(r.top()), {xq, r.top() + 6.0}},
        {"bottom", true, d(xq), d(r.top() + r.height()), {xq, r.top() + r.height() - 6.0}},
        {"left", false, d(yq), d(r.left()), {r.left() + 6.0, yq}},
        {"right", false, d(yq), d(r.left() + r.width()), {r.left() + r.width() - 6.0, yq}},
    };
    for (const Side& s : sides)
        EXPECT_TRUE(LineCrosses(shot, s.vertical, s.fixed, s.edge - reach, s.edge + reach, window,
                                insideAt(s.inside)))
            << Describe(c).toStdString() << ": no " << s.name << " frame line";
}

// The rectangle a push button's label is drawn in.
QRect ButtonLabelRect(QPushButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
}

QRect LineEditTextRect(QLineEdit* edit) {
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->hasFrame()
                           ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit)
                           : 0;
    return edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
}

// Lines a multi-line edit shows whole: the last of `lines` lines ends inside the viewport.
bool ShowsWholeLines(QPlainTextEdit* edit, int lines) {
    QStringList text;
    for (int i = 0; i < lines; ++i)
        text << QStringLiteral("Line %1 gjpqy").arg(i + 1);
    edit->setPlainText(text.join(QChar(u'\n')));
    QTextCursor last(edit->document()->lastBlock());
    const QRect caret = edit->cursorRect(last);
    if (caret.top() >= 0 && caret.bottom() < edit->viewport()->height())
        return true;
    ADD_FAILURE() << "line " << lines << " at " << caret.top() << " to " << caret.bottom()
                  << " of a viewport " << edit->viewport()->height() << " high, line spacing "
                  << edit->fontMetrics().lineSpacing() << ", height "
                  << edit->fontMetrics().height();
    return false;
}

// Everything about a dialog's layout that a font or a scale can break.
void CheckLayout(HWND dialog, const char* which) {
    SCOPED_TRACE(which);
    QWidget* top = kplat::qt::WidgetOf(dialog);
    ASSERT_NE(top, nullptr);
    const QFontMetrics metrics(top->font());
    const std::vector<Shown> controls = ControlsOf(dialog);
    const QRgb window = top->palette().color(QPalette::Window).rgb();
    const QImage shot = top->grab().toImage();
    const qreal dpr = top->devicePixelRatioF();

    for (const Shown& c : controls) {
        const std::string name = Describe(c).toStdString();
        EXPECT_TRUE(top->rect().contains(c.rect)) << name << " leaves the dialog";
        const bool group = c.window->kind == kplat::WindowKind::GroupBox;
        for (const Shown& other : controls) {
            if (&other == &c || !c.rect.intersects(other.rect))
                continue;
            const bool otherGroup = other.window->kind == kplat::WindowKind::GroupBox;
            if (group && otherGroup)
                ADD_FAILURE() << name << " overlaps " << Describe(other).toStdString();
            else if (group)
                // A framed control sits below the title and inside the frame's lines.
                EXPECT_TRUE(c.rect.adjusted(2, metrics.height(), -2, -2).contains(other.rect))
                    << Describe(other).toStdString() << " crosses the frame of " << name;
            else if (!otherGroup && &c < &other)
                ADD_FAILURE() << name << " overlaps " << Describe(other).toStdString();
        }

        const bool framed =
            group || qobject_cast<QPushButton*>(c.widget) ||
            (c.window->kind == kplat::WindowKind::Edit && (c.window->style & WS_BORDER));
        if (framed)
            ExpectFrameOnEverySide(shot, dpr, c, window, metrics.height());

        const QString text = QString::fromUtf16(c.window->text.GetString(),
                                                static_cast<qsizetype>(c.window->text.GetLength()));
        if (auto* button = qobject_cast<QPushButton*>(c.widget)) {
            const QRect label = ButtonLabelRect(button);
            EXPECT_LE(metrics.horizontalAdvance(button->text()), label.width()) << name;
            EXPECT_LE(metrics.height(), label.height()) << name;
        } else if (auto* label = qobject_cast<QLabel*>(c.widget); label && !text.isEmpty()) {
            // One line, with a tenth of the width to spare.
            EXPECT_LE(metrics.horizontalAdvance(label->text()),
                      label->contentsRect().width() * 9 / 10)
                << name << " is " << metrics.horizontalAdvance(label->text()) << " of "
                << label->contentsRect().width() << " pixels wide";
            EXPECT_LE(metrics.height(), label->contentsRect().height()) << name;
        } else if (group) {
            // The title, a character's width in and with a little space after it.
            EXPECT_LE(metrics.horizontalAdvance(text) + 2 * metrics.averageCharWidth(),
                      c.rect.width())
                << name;
        } else if (auto* line = qobject_cast<QLineEdit*>(c.widget)) {
            EXPECT_LE(metrics.height(), LineEditTextRect(line).height()) << name;
        } else if (auto* edit = qobject_cast<QPlainTextEdit*>(c.widget)) {
            // As many whole lines as the control's height holds lines of the dialog's font.
            // Lines are spaced by the font's leading too, so a list that scrolls is allowed
            // a tenth fewer (and shows the next one in part).
            int lines = (c.window->dluRect.bottom - c.window->dluRect.top) / 8;
            if (c.window->style & ES_AUTOVSCROLL)
                lines = lines * 9 / 10;
            EXPECT_TRUE(ShowsWholeLines(edit, lines))
                << name << " cuts one of " << lines << " lines";
        }
    }
}

class GuiFontsAndScales : public ::testing::TestWithParam<FontRow> {
protected:
    void SetUp() override {
        m_previous = QApplication::font();
        const QFont font(QString::fromLatin1(GetParam().family), GetParam().points);
        ASSERT_EQ(QFontInfo(font).family(), font.family())
            << "font " << GetParam().family << " is not installed";
        QApplication::setFont(font);
    }
    void TearDown() override { QApplication::setFont(m_previous); }

    Watchdog watchdog;
    QFont m_previous;
};

TEST_P(GuiFontsAndScales, MainDialogKeepsEveryFrameAndText) {
    SCOPED_TRACE(Scale());
    CKestrowDlg dlg;
    RunMainDialog(dlg, [&] {
        QWidget* top = DialogWidgetOf(dlg);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
        CheckLayout(dlg.m_hWnd, "main dialog");
        // The window's icon list: the group's sizes and the larger renderings.
        const QList<QSize> sizes = top->windowIcon().availableSizes();
        for (int side : {16, 32, 48, 64, 128, 256})
            EXPECT_TRUE(sizes.contains(QSize(side, side))) << "no " << side << "-pixel window icon";
        QTest::keyClick(top, Qt::Key_Escape);
    });
}

// What the window holds after the live texts changed, repainted only where they changed, is
// what a repaint of the whole window draws: no frame line lost or left stale beside an edit's
// new text.
TEST_P(GuiFontsAndScales, LiveTextsRepaintWithEveryFrameAsAWholeRepaintDraws) {
    SCOPED_TRACE(Scale());
    CKestrowDlg dlg;
    bool kept = false;
    RunMainDialog(dlg, [&] {
        QWidget* top = DialogWidgetOf(dlg);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
        const int live[] = {IDC_CURRENT_FOLDER, IDC_FILE_LIST, IDC_FOLDER_COUNT, IDC_FILE_COUNT};
        for (int round = 0; round < 3; ++round) {
            for (int id : live) {
                std::u16string text = u"/srv/data/round " + std::u16string(1, u'0' + round);
                if (id == IDC_FILE_LIST)
                    text = u"report.pdf\r\nnotes.txt\r\n" + text;
                ASSERT_TRUE(SetWindowTextW(GetDlgItem(dlg.m_hWnd, id), text.c_str()));
            }
            QTest::qWait(40); // the view repaints at most 60 times a second
        }
        // The offscreen platform paints a window into one image and keeps it.
        QPaintDevice* store = top->backingStore() ? top->backingStore()->paintDevice() : nullptr;
        kept = store && store->devType() == QInternal::Image;
        if (!kept) {
            QTest::keyClick(top, Qt::Key_Escape);
            return;
        }
        const QImage held = static_cast<QImage*>(store)->convertToFormat(QImage::Format_RGB32);
        const QImage whole = top->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The window's store may be larger than the window; the window is at its top left.
        ASSERT_TRUE(QRect(QPoint(), held.size()).contains(QRect(QPoint(), whole.size())))
            << "the window's store is " << held.width() << "x" << held.height()
            << " device pixels, the window " << whole.width() << "x" << whole.height();
        int differing = 0;
        for (int y = 0; y < whole.height(); ++y)
            for (int x = 0; x < whole.width(); ++x)
                differing += held.pixel(x, y) != whole.pixel(x, y);
        EXPECT_EQ(differing, 0) << "pixels that differ from a whole repaint";
        QTest::keyClick(top, Qt::Key_Escape);
    });
    if (!kept)
        GTEST_SKIP() << "the platform keeps no image of the window";
}

TEST_P(GuiFontsAndScales, AboutBoxKeepsEveryFrameAndTextAndDrawsItsIconForTheScale) {
    SCOPED_TRACE(Scale());
    CAboutDlg about;
    bool checked = false;
    QTimer::singleShot(0, [&] {
        QWidget* top = kplat::qt::WidgetOf(about.m_hWnd);
        ASSERT_NE(top, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
        CheckLayout(about.m_hWnd, "About box");
        // The icon is drawn for the device pixels it covers, from the group's image of that
        // size or the largest one, never from a smaller one scaled up.
        const qreal dpr = top->devicePixelRatioF();
        const int device = static_cast<int>(std::lround(32 * dpr));
        int icons = 0;
        for (QLabel* label : top->findChildren<QLabel*>()) {
            if (label->pixmap().isNull())
                continue;
            ++icons;
            EXPECT_EQ(label->pixmap().width(), device);
            EXPECT_EQ(label->pixmap().devicePixelRatio(), dpr);
        }
        EXPECT_EQ(icons, 1);
        checked = true;
        QTest::keyClick(top, Qt::Key_Escape);
    });
    EXPECT_EQ(about.DoModal(), IDCANCEL);
    EXPECT_TRUE(checked);
}

INSTANTIATE_TEST_SUITE_P(Fonts, GuiFontsAndScales,
                         ::testing::Values(FontRow{"DejaVu Sans", 9}, FontRow{"DejaVu Sans", 10},
                                           FontRow{"DejaVu Sans", 11}, FontRow{"DejaVu Sans", 12},
                                           FontRow{"Noto Sans", 9}, FontRow{"Noto Sans", 10},
                                           FontRow{"Noto Sans", 11}, FontRow{"Noto Sans", 12},
                                           FontRow{"Liberation Sans", 9},
                                           FontRow{"Liberation Sans", 10},
                                           FontRow{"Liberation Sans", 11},
                                           FontRow{"Liberation Sans", 12}),
                         RowName);

} // namespace
