#include "controls.h"

#include "edit_frame.h"
#include "icon.h"
#include "icons.h"
#include "input.h"
#include "mnemonics.h"
#include "text_convert.h"
#include "window_registry.h"

#include <QLabel>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QStyle>
#include <QTextOption>
#include <QVariant>

#include <algorithm>

namespace kplat::qt {

namespace {

constexpr const char* kHandleProperty = "kplatHandle";
// The standard icon size of an icon control.
constexpr int kIconSize = 32;

Qt::ScrollBarPolicy ScrollPolicy(DWORD style, DWORD bit) {
    return (style & bit) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
}

QRect GeometryOf(const Window& w) {
    return QRect(w.pixelRect.left, w.pixelRect.top, w.pixelRect.right - w.pixelRect.left,
                 w.pixelRect.bottom - w.pixelRect.top);
}

Qt::Alignment StaticAlignment(DWORD style) {
    switch (style & SS_TYPEMASK) {
    case SS_CENTER:
        return Qt::AlignHCenter | Qt::AlignTop;
    case SS_RIGHT:
        return Qt::AlignRight | Qt::AlignTop;
    default:
        return Qt::AlignLeft | Qt::AlignTop;
    }
}

QString StaticText(const Window& w) {
    return (w.style & SS_NOPREFIX) ? ToQString(w.text.View())
                                   : ToQString(WithoutMnemonics(w.text.View()));
}

QWidget* CreateButton(const Window& w, QWidget* dialog, const std::function<void()>& afterInput) {
    auto* button = new QPushButton(dialog);
    // Enter belongs to the dialog manager of the core, not to Qt's default buttons.
    button->setAutoDefault(false);
    button->setDefault((w.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON); // the look of a default button
    const HWND hwnd = w.handle;
    QObject::connect(button, &QPushButton::clicked, button, [hwnd, afterInput] {
        ClickButton(hwnd);
        afterInput();
    });
    return button;
}

QWidget* CreateIconControl(const Window& w, QWidget* dialog) {
    auto* label = new QLabel(dialog);
    const std::vector<res::IconImage> images = res::LoadIconGroupImages(w.iconOrdinal);
    // Drawn for the device pixels it covers, so a high scale never blows up a small image.
    const QPixmap pixmap = IconPixmap(images, kIconSize, dialog->devicePixelRatioF());
    if (!pixmap.isNull())
        label->setPixmap(pixmap);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

} // namespace

HWND HandleOfWidget(const QObject* widget) {
    if (!widget)
        return nullptr;
    const QVariant v = widget->property(kHandleProperty);
    return v.isValid() ? reinterpret_cast<HWND>(v.value<quintptr>()) : nullptr;
}

void SetHandleOfWidget(QObject* widget, HWND hwnd) {
    widget->setProperty(kHandleProperty, QVariant::fromValue(reinterpret_cast<quintptr>(hwnd)));
}

MultiLineEdit::MultiLineEdit(const Window& window, QWidget* parent)
    : QPlainTextEdit(parent), m_hwnd(window.handle) {
    setTabChangesFocus(true);
    setReadOnly((window.style & ES_READONLY) != 0);
    setUndoRedoEnabled(false);
    setVerticalScrollBarPolicy(ScrollPolicy(window.style, WS_VSCROLL));
    setHorizontalScrollBarPolicy(ScrollPolicy(window.style, WS_HSCROLL));
    if (window.style & ES_AUTOHSCROLL) {
        setLineWrapMode(QPlainTextEdit::NoWrap);
    } else {
        // Long paths have no spaces: break them anywhere rather than run past the edge.
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    }
    setFrameShape(QFrame::NoFrame);
    if (window.style & WS_BORDER) {
        const int width = EditFrame::Width(this);
        setViewportMargins(width, width, width, width);
        m_frame = new EditFrame(this);
    }
    document()->setDocumentMargin(2);
    // A block's layout keeps its glyphs: drawing the block and placing the cursor in it then
    // take them from the layout rather than shape its text again. Enabled as the blocks arrive,
    // before the document lays them out.
    connect(document(), &QTextDocument::contentsChange, this, [this](int from, int, int added) {
        for (QTextBlock block = document()->findBlock(from);
             block.isValid() && block.position() <= from + added; block = block.next())
            block.layout()->setCacheEnabled(true);
    });
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (m_showing)
            return;
        m_shown = toPlainText();
        m_part = false;
        UserSetText(m_hwnd, LinesFromDisplay(m_shown));
    });
}

void MultiLineEdit::ShowText(std::u16string_view text) {
    // Enough for every line in view with a character in each pixel of its width; the edit
    // shows the text from its first line.
    const auto rows =
        static_cast<std::size_t>(height() / std::max(1, fontMetrics().lineSpacing()) + 2);
    const auto columns = static_cast<std::size_t>(width() + 1);
    bool part = false;
    QString shown =
        LinesForDisplay(text, rows, columns, lineWrapMode() != QPlainTextEdit::NoWrap, part);
    if (shown == m_shown && part == m_part)
        return;
    m_shown = std::move(shown);
    m_part = part;
    m_showing = true;
    // Into the document alone: the edit's own setPlainText also selects the whole text to set
    // its format, which lays the text out once more. The caret, which the insertion moved to the
    // end, goes back to the start.
    document()->setPlainText(m_shown);
    setTextCursor(QTextCursor(document()));
    m_showing = false;
    // Text set by the program is shown from its first line, as the newest entry comes first.
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
}

void MultiLineEdit::LoadWholeText() {
    const Window* w = m_part ? FromHandle(m_hwnd) : nullptr;
    if (!w)
        return;
    // Each line shown is the beginning of the same line of the whole text: the cursor and the
    // selection keep their lines and columns, and the view stays where it is.
    const QTextCursor before = textCursor();
    auto place = [&before](int position) {
        const QTextBlock block = before.document()->findBlock(position);
        return std::pair(block.blockNumber(), position - block.position());
    };
    const auto anchor = place(before.anchor()), position = place(before.position());
    const int v = verticalScrollBar()->value(), h = horizontalScrollBar()->value();
    m_shown = LinesForDisplay(w->text.View());
    m_part = false;
    m_showing = true;
    setPlainText(m_shown);
    m_showing = false;
    auto at = [this](std::pair<int, int> where) {
        const QTextBlock block = document()->findBlockByNumber(where.first);
        return block.position() + std::min(where.second, block.length() - 1);
    };
    QTextCursor after(document());
    after.setPosition(at(anchor));
    after.setPosition(at(position), QTextCursor::KeepAnchor);
    setTextCursor(after);
    verticalScrollBar()->setValue(v);
    horizontalScrollBar()->setValue(h);
}

void MultiLineEdit::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    if (m_frame)
        m_frame->setGeometry(rect());
    // More room may show more of a text held in part.
    if (const Window* w = m_part ? FromHandle(m_hwnd) : nullptr)
        ShowText(w->text.View());
}

// The frame shows the focus and the enabled state as a line edit's does.
void MultiLineEdit::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    if (m_frame)
        m_frame->update();
}

void MultiLineEdit::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    if (m_frame)
        m_frame->update();
}

void MultiLineEdit::changeEvent(QEvent* event) {
    QPlainTextEdit::changeEvent(event);
    if (m_frame)
        m_frame->update();
}

void MultiLineEdit::keyPressEvent(QKeyEvent* event) {
    LoadWholeText();
    QPlainTextEdit::keyPressEvent(event);
}

void MultiLineEdit::inputMethodEvent(QInputMethodEvent* event) {
    LoadWholeText();
    QPlainTextEdit::inputMethodEvent(event);
}

void MultiLineEdit::mousePressEvent(QMouseEvent* event) {
    LoadWholeText();
    QPlainTextEdit::mousePressEvent(event);
}

void MultiLineEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    LoadWholeText();
    QPlainTextEdit::mouseDoubleClickEvent(event);
}

void MultiLineEdit::wheelEvent(QWheelEvent* event) {
    LoadWholeText();
    QPlainTextEdit::wheelEvent(event);
}

void MultiLineEdit::contextMenuEvent(QContextMenuEvent* event) {
    LoadWholeText();
    QPlainTextEdit::contextMenuEvent(event);
}

void MultiLineEdit::dragEnterEvent(QDragEnterEvent* event) {
    LoadWholeText();
    QPlainTextEdit::dragEnterEvent(event);
}

SingleLineEdit::SingleLineEdit(const Window& window, QWidget* parent)
    : QLineEdit(parent), m_hwnd(window.handle) {
    setReadOnly((window.style & ES_READONLY) != 0);
    setFrame((window.style & WS_BORDER) != 0);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (window.style & ES_NUMBER)
        setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
    connect(this, &QLineEdit::textEdited, this,
            [this](const QString& typed) { UserSetText(m_hwnd, ToU16(typed)); });
}

void SingleLineEdit::ShowText(std::u16string_view text) {
    const QString shown = ToQString(text);
    if (shown == this->text())
        return;
    setText(shown);
    setCursorPosition(0); // the start of the text in view, as a fresh edit shows it
}

GroupFrame::GroupFrame(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
}

void GroupFrame::SetTitle(const QString& title) {
    if (title == m_title)
        return;
    m_title = title;
    setAccessibleName(ToQString(WithoutMnemonics(ToU16(title))));
    update();
}

void GroupFrame::SetDrawnEnabled(bool enabled) {
    m_enabled = enabled;
    update();
}

void GroupFrame::SetDrawn(bool drawn) {
    m_drawn = drawn;
    update();
}

void GroupFrame::Hold(QWidget* control) {
    const QPoint at = control->pos() - pos();
    const bool visible = !control->isHidden();
    control->setParent(this);
    control->move(at);
    control->setVisible(visible);
}

void GroupFrame::paintEvent(QPaintEvent*) {
    if (!m_drawn)
        return;
    QPainter painter(this);
    const QFontMetrics metrics(font());
    // An etched line: a dark one with a light one just inside and below it. Each line is a
    // filled strip, which covers whole device pixels at any scale; a pen's one-pixel line at a
    // fractional device origin can fall outside the widget.
    const QRect dark(0, metrics.height() / 2, width() - 1, height() - metrics.height() / 2 - 1);
    auto outline = [&painter](const QRect& box, const QColor& colour) {
        painter.fillRect(QRect(box.left(), box.top(), box.width(), 1), colour);
        painter.fillRect(QRect(box.left(), box.bottom(), box.width(), 1), colour);
        painter.fillRect(QRect(box.left(), box.top(), 1, box.height()), colour);
        painter.fillRect(QRect(box.right(), box.top(), 1, box.height()), colour);
    };
    outline(dark, palette().color(QPalette::Mid));
    outline(dark.translated(1, 1), palette().color(QPalette::Light));
    if (m_title.isEmpty())
        return;
    // The title sits on the top line, a character's width in, with a little space around it.
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic | Qt::TextSingleLine;
    const QRect text = metrics.boundingRect(QRect(metrics.averageCharWidth(), 0, width(), height()),
                                            flags, m_title);
    const int gap = metrics.averageCharWidth() / 2;
    painter.fillRect(text.adjusted(-gap, 0, gap, 0), palette().window());
    style()->drawItemText(&painter, text, flags, palette(), m_enabled, m_title,
                          QPalette::WindowText);
}

QWidget* CreateControlWidget(const Window& control, QWidget* dialog,
                             const std::function<void()>& afterInput) {
    QWidget* widget = nullptr;
    switch (control.kind) {
    case WindowKind::Edit:
        if (control.style & ES_MULTILINE)
            widget = new MultiLineEdit(control, dialog);
        else
            widget = new SingleLineEdit(control, dialog);
        break;
    case WindowKind::Button:
        widget = CreateButton(control, dialog, afterInput);
        break;
    case WindowKind::GroupBox:
        widget = new GroupFrame(dialog);
        break;
    case WindowKind::Icon:
        widget = CreateIconControl(control, dialog);
        break;
    case WindowKind::Static:
    case WindowKind::Dialog: {
        auto* label = new QLabel(dialog);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(StaticAlignment(control.style));
        widget = label;
        break;
    }
    }
    SetHandleOfWidget(widget, control.handle);
    if (!control.accessibleName.empty())
        widget->setAccessibleName(ToQString(control.accessibleName));
    widget->setGeometry(GeometryOf(control));
    ShowWindowText(control, widget);
    ShowEnabled(control, widget);
    ShowVisible(control, widget);
    return widget;
}

void ShowEnabled(const Window& w, QWidget* widget) {
    if (w.kind == WindowKind::GroupBox)
        static_cast<GroupFrame*>(widget)->SetDrawnEnabled(w.enabled);
    else
        widget->setEnabled(w.enabled);
}

void ShowVisible(const Window& w, QWidget* widget) {
    if (w.kind == WindowKind::GroupBox)
        static_cast<GroupFrame*>(widget)->SetDrawn(w.visible);
    else
        widget->setVisible(w.visible);
}

void GroupControls(const Window& dialog) {
    auto widgetOf = [](const Window* w) { return static_cast<QWidget*>(w->viewData); };
    for (const Window* c : dialog.children) {
        if (c->kind == WindowKind::GroupBox || !widgetOf(c))
            continue;
        // The smallest group box the control lies within.
        const Window* holder = nullptr;
        auto area = [](const RECT& r) {
            return static_cast<long long>(r.right - r.left) * (r.bottom - r.top);
        };
        for (const Window* g : dialog.children) {
            const RECT& o = g->pixelRect;
            const RECT& i = c->pixelRect;
            if (g->kind == WindowKind::GroupBox && widgetOf(g) && i.left >= o.left &&
                i.right <= o.right && i.top >= o.top && i.bottom <= o.bottom &&
                (!holder || area(o) < area(holder->pixelRect)))
                holder = g;
        }
        if (holder)
            static_cast<GroupFrame*>(widgetOf(holder))->Hold(widgetOf(c));
    }
}

void ShowWindowText(const Window& w, QWidget* widget) {
    switch (w.kind) {
    case WindowKind::Dialog:
        if (const QString title = ToQString(w.text.View()); widget->windowTitle() != title)
            widget->setWindowTitle(title);
        break;
    case WindowKind::Edit:
        if (w.style & ES_MULTILINE)
            static_cast<MultiLineEdit*>(widget)->ShowText(w.text.View());
        else
            static_cast<SingleLineEdit*>(widget)->ShowText(w.text.View());
        break;
    case WindowKind::Button: {
        auto* button = static_cast<QPushButton*>(widget);
        if (const QString text = ToQString(w.text.View()); button->text() != text)
            button->setText(text);
        break;
    }
    case WindowKind::GroupBox:
        static_cast<GroupFrame*>(widget)->SetTitle(ToQString(w.text.View()));
        break;
    case WindowKind::Static: {
        auto* label = static_cast<QLabel*>(widget);
        const QString text = StaticText(w);
        if (label->text() != text)
            label->setText(text);
        break;
    }
    case WindowKind::Icon:
        break;
    }
}

} // namespace kplat::qt
